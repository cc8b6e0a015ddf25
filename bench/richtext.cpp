// Rich text -> MIME conversion throughput: record parsing, HTML and plain
// text, and the whole message (quoted-printable text, base64 pictures),
// over a generated signature-sized body and a large mail body.
// Run: ./bench_richtext  (bytes_per_second counts record-stream bytes).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "notes/mime/parser.h"
#include "notes/richtext/document.h"
#include "notes/richtext/html.h"
#include "notes/richtext/mime_writer.h"

namespace {

using namespace notes::richtext;

// Builds a body of `paragraphs` paragraphs, each an Arial run in a fixed colour (bold on even
// indices, so 0, 2, 4 …), a line break and a link whose URL carries the index. With `with_image`,
// one more paragraph holds a single image run.
Document MakeDocument(int paragraphs, bool with_image) {
    Document d;
    for (int i = 0; i < paragraphs; ++i) {
        Paragraph p;
        Run a;
        a.text = "Kind regards, this is line " + std::to_string(i) + " of the mail text \xC3\xA9";
        a.font = "Arial";
        a.color = "#1a4d8f";
        a.bold = i % 2 == 0;
        p.runs.push_back(a);
        Run br;
        br.kind = Run::Kind::Break;
        p.runs.push_back(br);
        Run link;
        link.text = "acme.example";
        link.link = "https://acme.example/page?id=" + std::to_string(i);
        p.runs.push_back(link);
        d.paragraphs.push_back(std::move(p));
    }
    if (with_image) {
        Run image;
        image.kind = Run::Kind::Image;
        // The image data is these eight bytes, then 0x5A filler up to 20000 bytes in all; width
        // and height are set separately from the data.
        image.data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        image.data.resize(20000, 0x5A);
        image.image_type = ImageType::Png;
        image.width = 120;
        image.height = 40;
        d.paragraphs.push_back(Paragraph{{image}});
    }
    return d;
}

// Times ParseRecords alone, on records built once from the document with the image.
// bytes_per_second counts the record stream, so the rates for both sizes compare directly.
void BM_ParseRecords(benchmark::State& state) {
    const std::vector<notes::BYTE> records = BuildRecords(MakeDocument(int(state.range(0)), true));
    for (auto _ : state) {
        Document d;
        ParseRecords(records.data(), records.size(), &d);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(records.size()));
}
// The argument is the paragraph count: 10 for a signature-sized body, 2000 for a large mail.
BENCHMARK(BM_ParseRecords)->Arg(10)->Arg(2000);

// Each iteration parses the records again before BuildMimeMessage, so the time covers parsing plus
// conversion with default options, while throughput still counts record bytes.
void BM_ConvertToMime(benchmark::State& state) {
    const std::vector<notes::BYTE> records = BuildRecords(MakeDocument(int(state.range(0)), true));
    for (auto _ : state) {
        Document d;
        ParseRecords(records.data(), records.size(), &d);
        std::string message = BuildMimeMessage(d, ConvertOptions{});
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(records.size()));
}
BENCHMARK(BM_ConvertToMime)->Arg(10)->Arg(2000);

// Adds ParseMessage on the generated message, timing the full round trip.
void BM_ConvertAndParseMime(benchmark::State& state) {
    const std::vector<notes::BYTE> records = BuildRecords(MakeDocument(int(state.range(0)), true));
    for (auto _ : state) {
        Document d;
        ParseRecords(records.data(), records.size(), &d);
        auto parsed = notes::mime::ParseMessage(BuildMimeMessage(d, ConvertOptions{}));
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(records.size()));
}
BENCHMARK(BM_ConvertAndParseMime)->Arg(10)->Arg(2000);

// Runs the other way: HTML is written once from a body without the image, then read and rebuilt
// into records each iteration; bytes_per_second here counts HTML bytes.
void BM_HtmlToRecords(benchmark::State& state) {
    const std::string html = WriteHtml(MakeDocument(int(state.range(0)), false), {});
    for (auto _ : state) {
        auto records = BuildRecords(ReadHtml(html));
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(html.size()));
}
BENCHMARK(BM_HtmlToRecords)->Arg(10)->Arg(2000);

}  // namespace
