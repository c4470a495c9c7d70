/*
 * Holds the words for a render that was written and for a slot that was not rendered, and hands
 * them out by key. textOf uses the enum's value as an index into one table, and wordsOf passes
 * that row's template to fillIn, which puts values in place of the {names}. A full line is built
 * from the inside out: the text of a reason row fills {why} of the once row, and that text in turn
 * fills {road} of the wrote row.
 */
#include "tools/sehost/words/render_words.h"

#include <iterator>

namespace sehost {

namespace {

using R = RenderLine;

// The held text brings its own "; " because {held} follows {road} directly. A render that was not
// cut still needs an empty value for {held}: fillIn leaves a name without a value standing, so the
// braces would show in the line. Renaming a {name} here means renaming it where wordsOf is called.
constexpr Row<RenderLine> kRenderLines[] = {
    {R::wrote,
     {"rendered", "wrote {path} ({file}): {seconds} s, {cells} {channels} at {rate} Hz, {road}{held}",
      "The render of the slot: the file written, the sample's name, how long the render lasts, 16-bit or float "
      "as the slot's cells are, mono or stereo, at SynthEdit's rate (--rate), then the road the player took; "
      "{held} stays empty unless the render was cut to the longest one."}},
    {R::empty,
     {"empty", "empty, not rendered: {cause}",
      "The slot is empty: the file as you gave it and, after the colon, why the loader refused it, in the "
      "words of sehost load (section 3). A render an earlier run left for the slot is removed."}},
    {R::doesNotMove,
     {"does-not-move", "not rendered ({file}): its rate ratio is {ratio}, so a player does not move through it",
      "The slot is loaded, but its rate ratio (the ratio column of sehost load --wide) is 0, as for a file "
      "whose sample rate is 0, or no finite number: a player does not step through the sample, so there is "
      "nothing to render. Save the file again with its real sample rate."}},
    {R::staleLeft,
     {"stale-render-left", "{failure} (a render of an earlier run)",
      "An earlier run wrote a render for a slot that is empty now, and sehost could not remove it, for the "
      "reason given (see \"When sehost cannot write a file\"). It is not a render of this run."}},
    {R::once,
     {"once", "once from frame {start} to {end} ({why})",
      "The slot plays no loop: the render goes once through the play region, from the play start to the "
      "play end (whether your player repeats such a sample is set on the player). In the brackets stands "
      "why, in one of the three forms below."}},
    {R::forwardLoop,
     {"forward-loop", "from frame {start} into the forward loop {loopStart}..{loopEnd}, across its seam {count} {times}",
      "The player starts at the play start, goes on into the loop and jumps from the loop's end back to its "
      "start, as often as the render's length allows: the count says how often the render crosses the seam."}},
    {R::alternatingLoop,
     {"alternating-loop", "from frame {start} into the alternating loop {loopStart}..{loopEnd}, turning {count} {times}",
      "The player starts at the play start, goes on into the loop and turns at its last frame and at its "
      "first, as often as the render's length allows: the count says how often it turns."}},
    {R::held,
     {"held", "; held to the longest render, {seconds} s",
      "The render asked for would last longer than an hour, or be larger than the 4 GiB a WAV file can hold: "
      "it was cut to the longest render sehost writes, and the road's count is that of the render written. "
      "Ask for fewer rounds (--loops) or seconds."}},
    {R::noLoop,
     {"no-loop", "no loop: the whole sample, mode 3",
      "The slot has no loop (loop mode 3): the file gives none, or none that the loader keeps (sehost load "
      "says why)."}},
    {R::loopStartNotBeforeEnd,
     {"loop-start-not-before-end", "the loop start {start} is not before its end {end}",
      "The loop's start lies at or after its end, so it has no frames to repeat: a player plays the slot "
      "once. sehost prepare --loop sets a loop that plays."}},
    {R::playStartNotBeforeLoopEnd,
     {"play-start-not-before-loop-end", "the play start {start} is not before the loop end {end}",
      "The play region starts at or after the loop's end, so the player never reaches the loop's seam and "
      "plays the slot once, from the play start to the play end. sehost prepare --play and --loop set a "
      "play region that runs into the loop."}},
};
// The order check runs over the rows that exist and would pass a table lacking its last ones, so
// the size is compared too. kRenderLineCount is taken from the last enumerator, so one added
// behind it has to become the one that count names.
static_assert(std::size(kRenderLines) == kRenderLineCount && oneRowEachInOrder(kRenderLines),
              "every RenderLine has one row, in the order of the enum");

}  // namespace

// Indexes without a range check, relying on the assertion above. The reference points into a
// static table and stays valid for the whole run.
const NoteText& textOf(RenderLine line) { return kRenderLines[static_cast<size_t>(line)].text; }

// The default empty list suits a row without {names}, such as noLoop; held with seconds "3600"
// gives "; held to the longest render, 3600 s".
std::string wordsOf(RenderLine line, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  return fillIn(textOf(line).words, values);
}

}  // namespace sehost
