#pragma once
// Every tag class of the NBT library in one include.
#include "nbt/tag.hpp"
#include "nbt/tag_array.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_list.hpp"
#include "nbt/tag_primitive.hpp"
#include "nbt/tag_string.hpp"
#include "nbt/value.hpp"
