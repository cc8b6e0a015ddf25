// Parse and serialize throughput of the MIME storage on the test corpus
// (tests/data/mail) and on one generated message with a 1 MB attachment.
// Run: ./bench_mime  (bytes_per_second is the MB/s figure).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "notes/mime/parser.h"
#include "notes/mime/serializer.h"

namespace {

using namespace notes::mime;
namespace fs = std::filesystem;

const std::vector<std::string>& Corpus() {
    static const std::vector<std::string> corpus = [] {
        std::vector<std::string> out;
        fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "tests/data/mail";
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            out.push_back(NormaliseLineEndings(text.str()));
        }
        return out;
    }();
    return corpus;
}

const std::string& BigMessage() {
    static const std::string msg = [] {
        std::string body;
        for (int line = 0; line < 13800; ++line) {  // ~1 MB of base64 lines
            body += std::string(76, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"[line % 32]) + "\r\n";
        }
        return "From: a@example.org\r\nTo: b@example.org\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"big\"\r\n\r\n--big\r\n"
               "Content-Type: text/plain\r\n\r\nsee attachment\r\n--big\r\n"
               "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
               "base64\r\n\r\n" +
               body + "--big--\r\n";
    }();
    return msg;
}

std::size_t CorpusBytes() {
    std::size_t n = 0;
    for (const auto& m : Corpus()) {
        n += m.size();
    }
    return n;
}

void BM_ParseCorpus(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& m : Corpus()) {
            benchmark::DoNotOptimize(ParseMessage(m));
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(CorpusBytes()));
}
BENCHMARK(BM_ParseCorpus);

void BM_SerializeCorpus(benchmark::State& state) {
    std::vector<ParsedMessage> parsed;
    for (const auto& m : Corpus()) {
        parsed.push_back(ParseMessage(m));
    }
    for (auto _ : state) {
        for (const auto& p : parsed) {
            benchmark::DoNotOptimize(SerializeMessage(p));
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(CorpusBytes()));
}
BENCHMARK(BM_SerializeCorpus);

void BM_ParseBigAttachment(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseMessage(BigMessage()));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BigMessage().size()));
}
BENCHMARK(BM_ParseBigAttachment);

void BM_SerializeBigAttachment(benchmark::State& state) {
    ParsedMessage parsed = ParseMessage(BigMessage());
    for (auto _ : state) {
        benchmark::DoNotOptimize(SerializeMessage(parsed));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(BigMessage().size()));
}
BENCHMARK(BM_SerializeBigAttachment);

}  // namespace
