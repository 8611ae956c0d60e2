#pragma once
// The table-driven reader tests: one entry of a generator's expected.json
// per file, holding either the read's message or what a read file shows.
#include <nlohmann/json.hpp>

#include "core/structure.hpp"

namespace korvel::testkit {

// A refused read must give the entry's "error" exactly or begin with its
// "errorPrefix"; a read file must have the entry's "size", no offset and
// "nonAir" blocks. True when the file read and its blocks are left to compare.
bool expect_read_outcome(const IStructure& structure, const Result<void>& read, const nlohmann::json& outcome);

}  // namespace korvel::testkit
