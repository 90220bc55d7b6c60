#pragma once
// Where the phone book comes from. The phone has an address book; here a
// provider is installed (a file reader, a test's list). Without one, or when
// access is refused, there are no people.

#include <functional>
#include <optional>
#include <vector>

struct AddressBookPerson;

class ContactsSource {
public:
    // nullopt: the address book is unavailable or access was refused.
    using Provider = std::function<std::optional<std::vector<AddressBookPerson>>()>;
    static void install(Provider provider);
    static std::optional<std::vector<AddressBookPerson>> readAll();
};
