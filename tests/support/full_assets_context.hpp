#pragma once
// A context over the generated full assets, loaded once per test program (it
// costs seconds under the sanitizers); null when the assets are missing.
#include "korvel_shared.h"

namespace korvel::testkit {

kr_context* full_assets_context();

}  // namespace korvel::testkit
