#pragma once
// Where the phone book comes from. The phone has an address book; here a
// provider is installed (a file reader, a test's list). Without one, or when
// access is refused, there are no people.

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One person of the phone book as the reader needs it.
struct AddressBookPerson {
    std::string firstName;
    std::string lastName;
    std::vector<std::string> phones;  // as stored, with their spaces and dashes
};

class ContactsSource {
public:
    // nullopt: the address book is unavailable or access was refused.
    using Provider = std::function<std::optional<std::vector<AddressBookPerson>>()>;
    static void install(Provider provider);
    // Installs the platform's phone book (the contacts file behind its access flag).
    static void installAddressBook();
    static std::optional<std::vector<AddressBookPerson>> readAll();
};
