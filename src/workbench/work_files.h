// The work folder "tmp" of the working directory and the names of the files the window
// writes there: working copies of the editors, generated models and data, and applied
// revisions. A name is never reused: a taken one gets a counter, and each name is claimed
// by making its file (the host's claim_free_names) before anything is written to it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace zolmo::workbench {

// The folder "tmp" in the current working directory, made with its missing parents; the
// host's OSError when it cannot be made or something other than a folder has the name.
std::filesystem::path make_work_folder();

// A time stamp "YYYY-MM-DD HH:MM:SS" as file names carry it: "YYYY-MM-DD_HH-MM-SS".
std::string file_safe_timestamp(std::string_view display_timestamp);

// The last component of a path split at its last dot into stem and extension (the dot
// included); leading dots belong to the stem: "a.b.mod" gives ("a.b", ".mod"), ".mod"
// gives (".mod", "").
std::pair<std::string, std::string> split_extension(std::string_view path);

// The stem without its last time stamp "_YYYY-MM-DD_HH-MM-SS" (the separators inside the
// time "-" or "_", digits of any script) and the counter "_N" that may follow it, so that
// a file named after an earlier run carries only the newest stamp. A stem without such a
// stamp, or with nothing before it, comes back unchanged.
std::string _strip_ts_suffix(std::string_view name);

}  // namespace zolmo::workbench
