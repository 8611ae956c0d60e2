#pragma once
// Whether detailed profiling is on (KORVEL_PROFILE_DETAIL present, any value);
// read once per process.
namespace Delvane::detail {

bool profileDetailEnabled();

}  // namespace Delvane::detail
