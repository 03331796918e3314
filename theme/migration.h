// The move of every theme into a directory tree of its own: for each record of theme.dat
// (576-byte layout, theme/theme_layout.h) the theme directory RootPath + "themes/" + lower-cased
// FileName + "/" receives text/, menus/ and scripts/ with the files of the old directories,
// prompts.txt with the prompts that differ from the default set, prompts.bak with the old
// prompt file, and theme.ini. A second pass removes the old directories and prompt files of
// the themes whose copy succeeded; theme.dat is erased and the configuration record updated.
#ifndef TARPON_THEME_MIGRATION_H_
#define TARPON_THEME_MIGRATION_H_

#include <string>

#include "installation/conversion.h"
#include "installation/run_context.h"

namespace tarpon {

// Runs the whole migration and prints its progress. Returns exit code 1 (after printing why),
// for the program to end with, when the themes directory, or a theme directory, cannot be created (also when
// a link leads a theme directory out of the installation) or theme.dat cannot be read whole.
//
// Old data is only removed where no file can be lost: a theme whose name is not a single
// safe path component is not converted; the directories and prompt files of failed themes, and
// of themes whose theme directory a later record takes over, are kept; directories of the
// installation (see InstallationGuard) are never emptied, nor are directories that lie outside
// the root's and the data path's trees.
[[nodiscard]] ProgramEnd MigrateThemes(const RunContext& run);

// True when a theme's FileName is one safe directory name below the themes directory: no "/"
// or NUL byte, and not "." or "..". Other themes are skipped.
bool IsSafeThemeName(const std::string& name);

// Copies every plain file of the directory source into destination, sibling program files
// ("QEDT", "QSCC", "QEDT.INI" in any case) into root instead unless root is empty.
// Modification times are kept and existing targets overwritten; subdirectories and entries
// that are not regular files are skipped, a dangling link is a file that cannot be copied.
// A file is never copied onto itself: the same directory, or a target that is the source,
// counts as copied; a target that leads out of the root's and the data path's trees (through
// a link) is not written and counts as a failed copy. The program's own files (names beginning
// with kOwnFilePrefix) are skipped in the root directory. Returns true when every file was
// copied; prints the failure otherwise.
bool CopyThemeDirectory(const RunContext& run, const std::string& source,
                        const std::string& destination);

// Erases the plain, non-hidden files of path (a "/" is added when missing) and removes the
// directory; prints the two-line hint when the removal fails or the directory is gone. A
// directory of the installation (InstallationGuard::IsProtected) and one that, resolved, lies
// outside the root's and the data path's trees are left alone with a "Keeping" line instead.
void RemoveOldThemeDirectory(const RunContext& run, const std::string& path);

}  // namespace tarpon

#endif  // TARPON_THEME_MIGRATION_H_
