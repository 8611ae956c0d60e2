/*
 * Builds the sentence with which a format declines a world export, by appending a fixed wording to
 * the format's name. The wording comes from a table searched by the start of the name, so numbered
 * versions of one format share an entry. A name that matches no entry still gets a sentence, with
 * the wording for an export not yet migrated.
 */
#include "core/world_export_refusal.hpp"

#include <algorithm>
#include <array>

namespace korvel {
namespace {

// Each wording begins with a space because it is appended directly to the name.
constexpr std::string_view kExportNotMigrated = " 导出尚未迁移";
constexpr std::string_view kExportInterfaceNotMigrated = " 导出接口尚未迁移";
constexpr std::string_view kNoExportCapability = " has no Oxle FromMCWorld capability";
constexpr std::string_view kNoExportCapabilityChinese = " 没有 Oxle FromMCWorld capability";
constexpr std::string_view kNoFileWriter = " file writer is not implemented yet";

// Keyed by the start of the name, which a format's versions share
// ("GangBan" for "GangBanV1" to "GangBanV7" and a reader of no valid version).
struct ExportRefusal {
    std::string_view name_start;
    std::string_view wording;
};

// The search takes the first match. No start here begins another, so the order is free; a start
// that extends an existing one would have to stand before it.
constexpr std::array kExportRefusals{
    ExportRefusal{"Schem", kExportNotMigrated},
    ExportRefusal{"Litematic", kExportNotMigrated},
    ExportRefusal{"MCStructure", kExportNotMigrated},
    ExportRefusal{"MCWorld", kExportInterfaceNotMigrated},
    ExportRefusal{"BDX", kExportNotMigrated},
    ExportRefusal{"Construction", kNoExportCapability},
    ExportRefusal{"AxiomBP", kNoExportCapability},
    ExportRefusal{"MCFunction", kExportNotMigrated},
    ExportRefusal{"KBDX", kExportNotMigrated},
    ExportRefusal{"IBImport", kExportNotMigrated},
    ExportRefusal{"MianYang", kNoExportCapabilityChinese},
    ExportRefusal{"GangBan", kNoExportCapability},
    ExportRefusal{"RunAway", kExportNotMigrated},
    ExportRefusal{"QingXu", kNoExportCapability},
    ExportRefusal{"TimeBuilder", kNoExportCapability},
    ExportRefusal{"FuHong", kNoFileWriter},
    ExportRefusal{"BDS", kNoFileWriter},
    ExportRefusal{"BCF", kNoExportCapability},
    ExportRefusal{"TIBI", kNoExportCapability},
    ExportRefusal{"CovStructure", kNoExportCapability},
    ExportRefusal{"NexusNP", kNoFileWriter},
};

}  // namespace

std::string world_export_refusal(std::string_view name) {
    const auto* found = std::find_if(kExportRefusals.begin(), kExportRefusals.end(), [name](const ExportRefusal& refusal) {
        // For "GangBanV3" the first 7 characters are compared with "GangBan". A name shorter than
        // the start yields just itself and so does not match; the comparison is case-sensitive.
        return name.substr(0, refusal.name_start.size()) == refusal.name_start;
    });
    const std::string_view wording = found == kExportRefusals.end() ? kExportNotMigrated : found->wording;
    return std::string(name).append(wording);
}

}  // namespace korvel
