#include "Classes/shell/contacts_source.h"

#include <mutex>

#include "platform/contacts/address_book.h"
#include "platform/foundation/log.h"

namespace {
std::mutex gMutex;
ContactsSource::Provider gProvider;
}  // namespace

void ContactsSource::install(Provider provider) {
    std::lock_guard lock(gMutex);
    gProvider = std::move(provider);
}

std::optional<std::vector<AddressBookPerson>> ContactsSource::readAll() {
    Provider p;
    {
        std::lock_guard lock(gMutex);
        p = gProvider;
    }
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
