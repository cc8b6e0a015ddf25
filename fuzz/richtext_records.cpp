// Fuzzes the rich-text record walk and the structure reader on arbitrary
// record streams: no read may leave the buffer, every record handed out
// must lie inside it, and the walk must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/ods.h"

namespace {

using namespace notes;

WORD StructureFor(WORD signature) {
    switch (signature) {
        case SIG_CD_PARAGRAPH:
            return ODS_CDPARAGRAPH;
        case SIG_CD_PABDEFINITION:
            return ODS_CDPABDEFINITION;
        case SIG_CD_PABREFERENCE:
            return ODS_CDPABREFERENCE;
        case SIG_CD_TEXT:
            return ODS_CDTEXT;
        case SIG_CD_FONTTABLE:
            return ODS_CDFONTTABLE;
        case SIG_CD_BEGIN:
            return ODS_CDBEGINRECORD;
        case SIG_CD_HOTSPOTBEGIN:
        case SIG_CD_HOTSPOTTEXT:
            return ODS_CDHOTSPOTBEGIN;
        case SIG_CD_HREF:
            return ODS_CDRESOURCE;
        case SIG_CD_GRAPHIC:
            return ODS_CDGRAPHIC;
        case SIG_CD_IMAGEHEADER:
            return ODS_CDIMAGEHEADER;
        case SIG_CD_IMAGESEGMENT:
            return ODS_CDIMAGESEGMENT;
        default:
            return 0;
    }
}

struct Context {
    const BYTE* begin;
    const BYTE* end;
    std::size_t records = 0;
};

STATUS Visit(const CDRecord& rec, void* p) {
    auto* ctx = static_cast<Context*>(p);
    if (rec.record < ctx->begin || rec.record + rec.length > ctx->end ||
        rec.length < static_cast<BYTE>(rec.form)) {
        std::abort();
    }
    ++ctx->records;
    // Read the record's structure, bounded by the record, as a caller would.
    if (WORD type = StructureFor(rec.signature)) {
        alignas(8) BYTE host[256];
        const BYTE* src = rec.record;
        ODSReadMemory(&src, rec.record + rec.length, type, host, 1);
        if (rec.signature == SIG_CD_FONTTABLE) {
            CDFONTTABLE table;
            src = rec.record;
            if (ODSRead(src, rec.record + rec.length, table) == NOERROR && table.Fonts < 64) {
                std::vector<CFONTFACE> faces(table.Fonts);
                ODSReadMemory(&src, rec.record + rec.length, ODS_CFONTFACE, faces.data(),
                              table.Fonts);
            }
        }
    }
    return NOERROR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Copy into an exactly sized heap buffer so ASan sees any overrun.
    std::vector<BYTE> buf(data, data + size);
    Context ctx{buf.data(), buf.data() + buf.size()};
    STATUS s = EnumCompositeMemory(buf.data(), DWORD(buf.size()), Visit, &ctx);
    if (s != NOERROR && s != ERR_ODS) {
        std::abort();
    }
    if (ctx.records > size / 2 + 1) {
        std::abort();
    }
    CDRecordWalker walker(buf.data(), DWORD(buf.size()));
    CDRecord rec;
    std::size_t again = 0;
    while (walker.Next(rec)) {
        ++again;
    }
    if (again != ctx.records || walker.status() != s) {
        std::abort();
    }
    return 0;
}
