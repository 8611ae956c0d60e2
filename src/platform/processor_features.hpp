#pragma once
// Instruction sets beyond the build's baseline (x86-64), checked once while
// running, for the few functions compiled for them with a target attribute.
// False on every other processor family.
namespace korvel::platform {

bool processor_has_ssse3();
bool processor_has_sse42();

}  // namespace korvel::platform
