// The font system's start on a thread of its own (see FontStart.cpp).
#pragma once

namespace vuser::detail {

// Waits until the start begun by StartFontSystem has finished; at once when
// none was begun. Called before anything that may reach Qt's font database.
void AwaitFontSystem();

}  // namespace vuser::detail
