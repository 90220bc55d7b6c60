#pragma once
// The phone book. The phone keeps an address book that the user may refuse
// the application access to; here the people come from a contacts file in
// vCard form (BEGIN:VCARD ... END:VCARD, with N, FN and TEL lines), and the
// access answer is a flag.
//
// The file is $CORVANE_CONTACTS unless a test or the program sets another;
// without a file the book is empty. $CORVANE_CONTACTS_ACCESS "denied" (or
// "restricted") refuses access, "granted" (or no setting) grants it. The file is read
// afresh on each allPeople(), so a changed file is seen at the next read.
//
// Bounds: a file over kMaxFileBytes, more than kMaxPeople cards or more than
// kMaxPhones numbers on one card is refused with an error rather than read
// in part. Every call is thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct AddressBookRecord {
    std::string firstName;            // the given name (N's second part, else FN)
    std::string lastName;             // the family name (N's first part)
    std::vector<std::string> phones;  // as written, with their spaces and dashes
    bool operator==(const AddressBookRecord&) const = default;
};

enum class AddressBookAuthorization { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class AddressBook {
public:
    static constexpr std::size_t kMaxFileBytes = 4u << 20;
    static constexpr std::size_t kMaxPeople = 10000;
    static constexpr std::size_t kMaxPhones = 32;

    // Reads $CORVANE_CONTACTS and $CORVANE_CONTACTS_ACCESS again.
    static void useEnvironment();
    // Why those settings cannot be used, or nothing: CORVANE_CONTACTS names a
    // contacts file (one that parses, with a card unless it is blank), and
    // CORVANE_CONTACTS_ACCESS, when set, is granted, denied or restricted.
    static std::string environmentProblem();
    // nullopt: no file, an empty book.
    static void setContactsFile(std::optional<std::string> path);
    static std::optional<std::string> contactsFile();
    static void setAuthorization(AddressBookAuthorization status);
    static AddressBookAuthorization authorizationStatus();

    // Every person of the book, in file order. Nothing when access is not
    // granted or the file cannot be read or is malformed (`error` says why).
    static std::optional<std::vector<AddressBookRecord>> allPeople(std::string* error = nullptr);

    // The cards of a vCard text; nothing (with `error`) past a bound or for a
    // card that is never closed.
    static std::optional<std::vector<AddressBookRecord>> parseVCards(std::string_view text,
                                                                     std::string* error = nullptr);
};

}  // namespace platform
