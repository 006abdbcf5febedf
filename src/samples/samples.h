// Saved samples: the "samples.jsonl" journal in the data directory's "feedback"
// folder and the bodies of the six feedback commands. Nothing is kept in memory
// between calls; every command reads what it needs from the file, streamed through
// one buffer of at most kMaxLineBytes, so no journal, however long or odd, costs
// more memory than that (and the samples it answers with).
//
// Answers: a command's value is compact JSON text for the page. Its error is the
// OS error of the step that failed ("... (os error N)", with its errno), "bad band", or a
// sentence for the user that names the folder ("Could not save to ~/…/feedback:
// ...") when something other than the store's own folder or file stands in their
// place, when a sample is too long to keep, or when memory runs out.
//
// What the store reaches: "feedback" and the files in it ("samples.jsonl",
// ".samples.lock", ".samples.tmp") only when they are a folder and regular files
// of their own: never through a link, never waiting on a named pipe or a device.
// The data directory itself may be a link; only a mode change never follows one.
//
// Threads and order: the dispatcher runs the five journal commands (save, list,
// get, delete, delete all) on the samples' ordered worker, one at a time in the
// order the page sent them; feedback_reveal runs on the main thread and hands its
// work to a thread of its own. Across copies of the program on the same data
// directory, every writer (save, delete, delete all) holds an exclusive flock on
// "feedback/.samples.lock" from before it reads or appends to after its rename,
// so no save is lost and the temporary file ".samples.tmp" has one writer. Readers
// (list, get) take no lock: a rewrite replaces the journal by a rename, so they
// see it whole, before or after. The functions themselves may be called from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json_read.h"
#include "core/result.h"

namespace orv::samples {

// One saved reading; fields in the order they are written.
struct Sample {
  std::string id;
  std::uint64_t ts = 0;
  std::string source;
  std::string reading;
  std::string correction;
  std::string text;
  Json flags;  // any JSON value; null when absent
  std::string scorer;
};

struct SampleSummary {
  std::string id;
  std::uint64_t ts = 0;
  std::string source;
  std::string reading;
  std::string correction;
  std::string preview;
};

// Reads a Sample from an object (keys in any order) or an array (fields in order).
// A refusal's error is the reason ("missing field `source`", ...).
Result<Sample> sample_from_json(const Json& value);

// One line of "samples.jsonl" as a Sample: JSON white space around the value,
// repeated known keys refused. Throws only std::bad_alloc.
bool sample_from_line(std::string_view line, Sample& out);

// The same through the general strict reader alone. sample_from_line answers the
// same for every line; it only takes a quicker road through the form the store
// writes. Tests and fuzzing compare the two.
bool sample_from_line_general(std::string_view line, Sample& out);

// The sample as one compact JSON object, without a line feed.
std::string write_sample_json(const Sample& sample);

// The longest line a save writes, its line feed included. Reading passes over
// longer lines without holding them (a delete keeps them as they are).
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::size_t kMaxLineBytes = 256;  // so short inputs reach the long-line paths
#else
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
#endif

// White-space runs collapsed to single blanks, ends trimmed, at most 80 Unicode
// scalar values and then "…".
std::string make_preview(std::string_view text);

// `ts` in lower-case hex, "-", the four bytes as eight lower-case hex digits.
std::string make_sample_id(std::uint64_t ts, const unsigned char (&bytes)[4]);

// Appends the sample as one line (the folders and the file made private on the
// way): its id as a JSON string, given only once the line is in the journal. "bad
// band" when its reading or correction is not "low", "mixed" or "high"; a line
// longer than kMaxLineBytes is refused before anything is touched.
Result<std::string> feedback_save(const std::filesystem::path& data_dir, Sample sample);
// The summaries of every sample, newest first (equal times in file order); "[]"
// when there is no journal (or it cannot be opened). Fails only when something
// else stands in the journal's or the folder's place.
Result<std::string> feedback_list(const std::filesystem::path& data_dir);
// The first sample with this id, or "null"; fails as feedback_list does.
Result<std::string> feedback_get(const std::filesystem::path& data_dir, std::string_view id);
// Removes every sample with this id: "true", or "false" when there was none (the
// journal then untouched). Fails when something else stands in the journal's or
// the folder's place, or when one was found and could not be removed.
Result<std::string> feedback_delete(const std::filesystem::path& data_dir, std::string_view id);
// Empties the journal (an empty file of its own takes the place of whatever
// stood there): "null".
Result<std::string> feedback_delete_all(const std::filesystem::path& data_dir);

struct RevealOptions {
  // The fallback opener, found through the search path when not absolute.
  std::string opener = "xdg-open";
  // Called on the background thread once the reveal has been handed on
  // (the file manager answered, or the opener was started or failed to start).
  std::function<void()> done;
};

// Shows "samples.jsonl" in the file manager (or the data directory when there is
// no such file); without a file manager the opener gets the file's folder. Returns at once; the work runs on a detached
// thread.
Result<std::string> feedback_reveal(const std::filesystem::path& data_dir, RevealOptions options = {});

}  // namespace orv::samples
