// The version text the add-in reports (GetVersionString, the load message)
// and stamps into mail (MAIL_SIG_VERSION).
#pragma once

namespace zodo {

inline constexpr char kVersionText[] = "4.020-FP7";

}  // namespace zodo
