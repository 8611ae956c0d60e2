// Version and catalogue queries of the public header; they never touch a context.
#include "api/format_catalogue.hpp"
#include "korvel_shared.h"

namespace {

// Only the low eight bits select the row: 0x105 is looked up as 5. Gives nullptr when no row has
// that id.
const korvel::FormatDescriptor* row_of(unsigned id) {
    return korvel::format_descriptor_for_id(static_cast<korvel::StructureId>(id & 0xFFu));
}

}  // namespace

extern "C" {

KR_API const char* kr_version(void) { return "0.1.7"; }

KR_API int kr_abi_version(void) { return 1; }

// The first query may build the catalogue and run out of memory; the catch keeps the exception
// from crossing the C boundary.
KR_API size_t kr_format_count(void) {
    try {
        return korvel::format_descriptors().size();
    } catch (...) {
        return 0;
    }
}

// The text belongs to the catalogue, which lasts for the process, so callers must not free it.
KR_API const char* kr_format_name(unsigned id) {
    try {
        const korvel::FormatDescriptor* row = row_of(id);
        return row != nullptr ? row->name.c_str() : "";
    } catch (...) {
        return "";
    }
}

// 0 means an unknown id or a failed catalogue build.
KR_API uint32_t kr_format_capabilities(unsigned id) {
    try {
        const korvel::FormatDescriptor* row = row_of(id);
        return row != nullptr ? row->capabilities() : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
