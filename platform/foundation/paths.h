#pragma once

// The application home and its standard folders.
//
// The home is $CORVANE_HOME when set and not empty, else
// ~/.local/share/corvane, where ~ is $HOME (when set and not empty) or the
// user's entry in the password database. With neither there is no home:
// no folder every user shares stands in for it. It is read again at every
// call, so a test that points CORVANE_HOME elsewhere (tests/support TempHome)
// moves every folder.
//
// Whether a home may be used is one rule, homeRefusal, shared by the program
// and the run that starts it. A home is refused, as a repository is that
// another user owns:
//   - when it is there and belongs to another user than this process's
//     (effective) one, root's included: what is written in it would be at
//     that user's mercy, and for root, written where that user points it;
//   - when the way to it passes through a symbolic link of another user
//     (neither this one nor root) lying in a folder others can write in
//     (a folder of another user, or one with group or world write bits, as
//     /tmp): that user may point it anywhere, at any time. Links of this
//     user or of root, and any link in a folder only they write in, are
//     followed as the system follows them;
//   - when one of the folders the home keeps (Documents, Library,
//     Library/Preferences, Library/Caches, Library/Credentials, tmp) is
//     there and is a symbolic link, no folder, or another user's.
// homeRefusal makes nothing and changes nothing. A home not there yet is
// judged by the way to it; what is missing is the process's own to make.
//
// Each accessor makes its folder when missing (mode 0700): the home with
// its missing parents, then each folder below it one at a time from the
// folder above it, never following a link, and uses it only when it is a
// folder of this user. When there is no home, when the home is refused, or
// when a folder below it is a link, no folder or another user's, the
// accessor logs why and answers kUnusableFolder joined with the folder's
// name: a path below /dev/null, where nothing can be made or opened, so a
// caller's write fails (Not a directory) rather than going through a link.

#include <optional>
#include <string>

namespace platform {

// The home as the settings name it, made nothing of; nothing when there is
// no CORVANE_HOME, no HOME and no entry for this user in the password
// database.
std::optional<std::string> homeLocation();

// Why the folder at `path` must not be used as a home (a reason that follows
// "...: ", naming the link or folder at fault), or nothing. Makes nothing.
// A path the system cannot follow (a loop of links) or cannot look into is
// not refused here: using it fails on its own, with its own reason.
std::optional<std::string> homeRefusal(const std::string& path);

// Why the application could not keep its files in the folder at `path`
// (a reason that follows "...: "), or nothing; judged after homeRefusal. A
// missing folder is made with its missing parents (`make`), as a start
// makes it; a check (`make` false) makes nothing and asks the nearest folder
// that is there whether it could be made in it. Whether a folder can be
// written is tried with a file (made and removed at once), since permission
// bits alone do not tell.
std::string homeProblem(const std::string& path, bool make);

// What an accessor answers for a folder it cannot use (see above).
inline constexpr const char* kUnusableFolder = "/dev/null/unusable-home";

std::string homeDirectory();
std::string documentsDirectory();    // <home>/Documents
std::string libraryDirectory();      // <home>/Library
std::string preferencesDirectory();  // <home>/Library/Preferences
std::string cachesDirectory();       // <home>/Library/Caches
std::string temporaryDirectory();    // <home>/tmp
// <home>/<relative> (folders separated by "/", no "." or ".."), made and
// checked as the accessors above make theirs; nothing, with the reason in
// `why` (and logged), when it cannot be used.
std::optional<std::string> homeFolder(const std::string& relative, std::string* why = nullptr);

// Joins two path parts with exactly one "/" between them.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace platform
