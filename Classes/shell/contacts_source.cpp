/*
 * Keeps one process-wide provider of contacts behind a mutex and reads the phone book through it.
 * Installing replaces the previous provider, and installAddressBook sets one that converts the
 * platform's records.
 */
#include "Classes/shell/contacts_source.h"

#include <mutex>

#include "platform/contacts/address_book.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"

namespace {
std::mutex gMutex;
// Never destroyed: a worker may ask for the contacts while the process exits.
ContactsSource::Provider& installedProvider() {
    static platform::NoDestructor<ContactsSource::Provider> p;
    return *p;
}
}  // namespace

void ContactsSource::install(Provider provider) {
    std::lock_guard lock(gMutex);
    installedProvider() = std::move(provider);
}

std::optional<std::vector<AddressBookPerson>> ContactsSource::readAll() {
    Provider p;
    {
        std::lock_guard lock(gMutex);
        // Copied so that it runs outside the lock: a slow read doesn't hold up install, and a
        // provider may call back into this class without deadlock.
        p = installedProvider();
    }
    // No provider gives the same answer as refused access.
    if (!p) return std::nullopt;
    return p();
}

void ContactsSource::installAddressBook() {
    install([]() -> std::optional<std::vector<AddressBookPerson>> {
        std::string error;
        auto records = platform::AddressBook::allPeople(&error);
        if (!records) {
            platform::logWarning("phone book: " + error);
            return std::nullopt;
        }
        std::vector<AddressBookPerson> people;
        people.reserve(records->size());
        for (auto& r : *records) people.push_back({std::move(r.firstName), std::move(r.lastName), std::move(r.phones)});
        return people;
    });
}
