#pragma once
// The per-user folder that holds what belongs to no document: the state file, the start-up
// document, "backups" and "fonts". Chosen once: OV_DATA, a portable folder beside the program,
// the XDG data folder, "Orvane" in the documents folder, "Orvane" in the temporary folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace ov_app {

class App;

// The data folder of the handle (chosen on the first call, then kept, none included).
std::optional<std::filesystem::path> data_dir(App& app);

// Chooses the data folder now, with `portable` as the portable folder (if any).
std::optional<std::filesystem::path> find_data_dir(const std::optional<std::filesystem::path>& portable);

// "Orvane data" beside the program (beside the innermost ".app" bundle holding it, if any),
// when that folder exists.
std::optional<std::filesystem::path> portable_dir(App& app);
std::optional<std::filesystem::path> portable_dir_beside(const std::filesystem::path& executable);

// Creates the folder (with its parents) and writes and removes an empty test file in it.
bool writable(const std::filesystem::path& folder);

// The temporary folder is shared by every account: the candidate there is created 0700 and taken
// only when it is a real folder (no link) of this account that no other account can write.
bool private_folder(const std::filesystem::path& folder);

// On the first start after a change of the program's data folder name, copies the earlier
// installation's "state.json" and "fonts" into the current data folder. Silent on failure.
void take_over_earlier(App& app);

// Copies the folder's contents into `target` (created), never replacing an existing file;
// links are followed. A folder reached again below itself ends the copy with an error
// (too many levels of symbolic links), as does the first failure.
std::expected<void, std::error_code> copy_tree(const std::filesystem::path& source,
                                               const std::filesystem::path& target);

}  // namespace ov_app
