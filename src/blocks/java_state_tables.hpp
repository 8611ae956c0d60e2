#pragma once
// Derived Java-edition tables: the property types of the Java-edition runtime
// states, and the index from their state texts to identifiers.
#include "blocks/runtime_registry.hpp"

namespace korvel {

// A byte property of a Java-edition runtime state stays byte only when some
// "java_to_runtime" text gives that block's property a boolean value;
// otherwise it becomes int, so it is written as a number, not true/false.
void retype_java_state_flags(RegistryTables& tables);

// `java_state_ids` from the runtime states; a text that two identifiers
// produce is left out altogether.
void build_java_state_ids(RegistryTables& tables);

}  // namespace korvel
