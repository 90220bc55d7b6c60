/*
 * Keeps the process-wide choice of contacts file and access answer, and turns the file's vCard
 * text into records. The choice is read from the environment on first use, under one mutex, and
 * the setters then replace parts of it. allPeople() copies the choice, reads the file and passes
 * the bytes to parseVCards(), which takes unfolded lines from LineReader and builds one card at a
 * time. environmentProblem() runs the same reading and parsing on the environment's settings
 * alone, leaving the stored choice as it is.
 */
#include "platform/contacts/address_book.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/files.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

// Guards gConfigured, gFile and gStatus. The two configure helpers below take no lock themselves:
// the caller must hold it, and locking again there would deadlock.
std::mutex gMutex;
bool gConfigured = false;
// Never destroyed: any thread may ask while the process exits.
NoDestructor<std::optional<std::string>> gFileStore;
std::optional<std::string>& gFile = *gFileStore;
// This starting value is not seen outside, since each access configures from the environment
// first.
AddressBookAuthorization gStatus = AddressBookAuthorization::Authorized;

void configureFromEnvironment() {
    gFile = setting("CORVANE_CONTACTS");
    const std::string answer = setting("CORVANE_CONTACTS_ACCESS").value_or("");
    // Any other answer, an unset one included, counts as Authorized; environmentProblem() is what
    // reports an unknown word.
    gStatus = answer == "denied"       ? AddressBookAuthorization::Denied
              : answer == "restricted" ? AddressBookAuthorization::Restricted
                                       : AddressBookAuthorization::Authorized;
    gConfigured = true;
}

// The setters call this before they store. Otherwise the first getter would still find gConfigured
// false, read the environment and overwrite the value just set.
void ensureConfigured() {
    if (!gConfigured) configureFromEnvironment();
}

// The file's bytes, or nothing with the reason it cannot be had.
std::optional<std::string> readContactsText(const std::string& path, std::string* why) {
    std::error_code error;
    std::optional<std::string> text = readFile(path, &error, AddressBook::kMaxFileBytes);
    if (!text) *why = readFileProblem(path, error, AddressBook::kMaxFileBytes);
    return text;
}

std::string upper(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned char because std::toupper is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// The text of one vCard value component, its escapes undone.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept. Otherwise the pair
        // becomes one character: "\n" or "\N" a line break, "\;" a plain semicolon.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' || next == 'N' ? '\n' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value split at unescaped semicolons.
std::vector<std::string> components(std::string_view value) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs one step past the last character so that the final part is pushed too. An empty value
    // therefore gives one empty part, and "Doe;" gives "Doe" and an empty one.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        // Steps over the escaped character so that it cannot split: "a\;b;c" gives "a;b" and "c".
        // Unescaping has to wait until the part is cut, or its semicolon would look like a
        // separator.
        if (i + 1 < value.size() && value[i] == '\\') {
            ++i;
            continue;
        }
        if (i == value.size() || value[i] == ';') {
            parts.push_back(unescape(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

// Only spaces and tabs go; a line break that unescape() produced stays.
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Hands out the logical lines of a text one at a time: CRLF, LF or a lone CR
// ends a line, and a line starting with a blank continues the one before it.
// Only the line being put together is held, so the work stays within the
// size of the text however many (empty) lines it has.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);  // a byte-order mark
    }

    // Reads one physical line too far to learn whether the logical line goes on; that line waits
    // in pending_ with havePending_ set. "N:Do", CRLF, " e;Jo" comes out as "N:Doe;Jo".
    bool next(std::string& line) {
        line.clear();
        if (!havePending_ && !readPhysical()) return false;
        line.assign(pending_);
        havePending_ = false;
        while (readPhysical()) {
            if (!pending_.empty() && (pending_.front() == ' ' || pending_.front() == '\t')) {
                // Drops just the one blank that marks the continuation; further blanks belong to
                // the value.
                line.append(pending_.substr(1));
                havePending_ = false;
            } else {
                break;  // kept for the next call
            }
        }
        return true;
    }

private:
    // The next physical line into pending_; false at the end of the text.
    bool readPhysical() {
        if (done_) return false;
        const std::size_t end = text_.find_first_of("\r\n", pos_);
        // The rest of the text is the last line, even when empty: a text ending in a line break
        // yields one more empty line, which parseVCards() skips for want of a colon.
        if (end == std::string_view::npos) {
            pending_ = text_.substr(pos_);
            done_ = true;
        } else {
            pending_ = text_.substr(pos_, end - pos_);
            pos_ = end + (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n' ? 2 : 1);
        }
        havePending_ = true;
        return true;
    }

    // Both views point into the caller's text, which must outlive the reader.
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string_view pending_;
    bool havePending_ = false;
    bool done_ = false;
};

}  // namespace

void AddressBook::useEnvironment() {
    std::lock_guard lock(gMutex);
    configureFromEnvironment();
}

void AddressBook::setContactsFile(std::optional<std::string> path) {
    std::lock_guard lock(gMutex);
    ensureConfigured();
    gFile = std::move(path);
}

std::optional<std::string> AddressBook::contactsFile() {
    std::lock_guard lock(gMutex);
    ensureConfigured();
    return gFile;
}

void AddressBook::setAuthorization(AddressBookAuthorization status) {
    std::lock_guard lock(gMutex);
    ensureConfigured();
    gStatus = status;
}

AddressBookAuthorization AddressBook::authorizationStatus() {
    std::lock_guard lock(gMutex);
    ensureConfigured();
    return gStatus;
}

// Builds the open card in `card` and moves it to `people` at END; an engaged `card` means we are
// between BEGIN and END. Any failure drops the people gathered so far.
std::optional<std::vector<AddressBookRecord>> AddressBook::parseVCards(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<AddressBookRecord>> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Checked here as well as in the file read, because callers may pass text that came from no
    // file.
    if (text.size() > kMaxFileBytes) return fail("the contacts are larger than the phone book takes");
    std::vector<AddressBookRecord> people;
    std::optional<AddressBookRecord> card;
    std::string formattedName;
    bool hasName = false;
    LineReader reader(text);
    std::string line;
    while (reader.next(line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = upper(line.substr(0, colon));
        const std::string_view value = std::string_view(line).substr(colon + 1);
        // Parameters go first, then the group prefix: "item1.TEL;TYPE=CELL" becomes "ITEM1.TEL",
        // then "TEL". In the other order a dot inside a parameter would be taken for the end of
        // the group.
        name = name.substr(0, name.find(';'));
        if (const auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
        if (name == "BEGIN" && upper(trimmed(std::string(value))) == "VCARD") {
            if (card) return fail("a card begins inside another card");
            if (people.size() >= kMaxPeople) return fail("the contacts hold more people than the phone book takes");
            card.emplace();
            formattedName.clear();
            hasName = false;
            continue;
        }
        if (!card) continue;
        if (name == "END" && upper(trimmed(std::string(value))) == "VCARD") {
            // FN is held back until the card closes, so it serves as the fallback whether it
            // stands before or after N.
            if (!hasName) card->firstName = formattedName;
            people.push_back(std::move(*card));
            card.reset();
        } else if (name == "N") {
            const auto parts = components(value);
            card->lastName = trimmed(parts.empty() ? std::string() : parts[0]);
            card->firstName = trimmed(parts.size() > 1 ? parts[1] : std::string());
            // An N line such as ";;;" leaves both names empty and counts as no name, so FN still
            // applies.
            hasName = !card->lastName.empty() || !card->firstName.empty();
        } else if (name == "FN") {
            formattedName = trimmed(unescape(value));
        } else if (name == "TEL") {
            const std::string number = trimmed(unescape(value));
            // Skipped before the bound is checked, so empty TEL lines do not use up kMaxPhones.
            if (number.empty()) continue;
            if (card->phones.size() >= kMaxPhones) return fail("a card holds more numbers than the phone book takes");
            card->phones.push_back(number);
        }
    }
    if (card) return fail("the last card is not closed");
    return people;
}

std::optional<std::vector<AddressBookRecord>> AddressBook::allPeople(std::string* error) {
    std::optional<std::string> file;
    {
        std::lock_guard lock(gMutex);
        ensureConfigured();
        if (gStatus != AddressBookAuthorization::Authorized) {
            if (error) *error = "access to the phone book is not granted";
            return std::nullopt;
        }
        // Copied so that the file is read and parsed without the lock; a slow read then holds up
        // no other caller, and a setter may change gFile meanwhile.
        file = gFile;
    }
    if (!file) return std::vector<AddressBookRecord>{};
    std::string why;
    std::optional<std::string> text = readContactsText(*file, &why);
    if (!text) {
        if (error) *error = "cannot read the contacts file " + escapedControls(*file) + ": " + why;
        return std::nullopt;
    }
    return parseVCards(*text, error);
}

std::string AddressBook::environmentProblem() {
    if (const auto answer = setting("CORVANE_CONTACTS_ACCESS")) {
        if (*answer != "granted" && *answer != "denied" && *answer != "restricted")
            return "CORVANE_CONTACTS_ACCESS " + quotedText(*answer) + " is none of: granted, denied, restricted";
    }
    const std::optional<std::string> file = setting("CORVANE_CONTACTS");
    if (!file) return {};
    const std::string cannot = "CORVANE_CONTACTS " + escapedControls(*file) + " is no contacts file: ";
    std::string why;
    std::optional<std::string> text = readContactsText(*file, &why);
    if (!text) return cannot + why;
    std::optional<std::vector<AddressBookRecord>> people = parseVCards(*text, &why);
    if (!people) return cannot + why;
    // A file of blanks and line breaks alone is a valid empty book, while other text without a
    // card is reported as the wrong kind of file.
    const bool blank = text->find_first_not_of(" \t\r\n") == std::string::npos;
    if (people->empty() && !blank) return cannot + "it holds no card (BEGIN:VCARD ... END:VCARD)";
    return {};
}

}  // namespace platform
