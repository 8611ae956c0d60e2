#pragma once
// What a count of block entities learns of a structure's entities: each
// one's Bedrock id and which of the members the Java writers judge by hold
// something, through the structure's own visit or through the Bedrock bytes
// its get_block_entities gives, one chunk a request.
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "core/structure.hpp"

namespace korvel::testkit {

using HeldEntitiesSeen = std::multiset<std::pair<std::string, std::uint32_t>>;

enum class HeldEntityRoad { OwnVisit, BedrockBytes };

// The entities of every column the structure covers; a failed request fails the test.
HeldEntitiesSeen held_entities_seen(const IStructure& structure, HeldEntityRoad road);
// Their ids alone.
std::multiset<std::string> ids_of(const HeldEntitiesSeen& seen);

}  // namespace korvel::testkit
