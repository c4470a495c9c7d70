// Everything `sehost render` says of a slot, one row each: the render
// written and the road the player took through the sample, or why the slot
// was not rendered (write_reasons.h has the rows of a render that cannot be
// written). The user guide's list of them is made from these rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "tools/sehost/words/reasons.h"

namespace sehost {

enum class RenderLine : int32_t {
  wrote,            // the render written: its length and kind, then its road
  empty,            // the slot is empty: the file and why
  doesNotMove,      // a rate ratio at which a player stays where it is
  staleLeft,        // an earlier run's render that could not be removed
  // The road of a render, in wrote's {road}.
  once,
  forwardLoop,
  alternatingLoop,
  held,             // in wrote's {held}: the render was cut to the longest one
  // Why a slot plays once, in once's {why}.
  noLoop,
  loopStartNotBeforeEnd,
  playStartNotBeforeLoopEnd,
};
inline constexpr size_t kRenderLineCount = static_cast<size_t>(RenderLine::playStartNotBeforeLoopEnd) + 1;

const NoteText& textOf(RenderLine line);

// The row's words with its values filled in.
std::string wordsOf(RenderLine line, std::initializer_list<std::pair<std::string_view, std::string>> values = {});

}  // namespace sehost
