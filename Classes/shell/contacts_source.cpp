#include "Classes/shell/contacts_source.h"

#include <mutex>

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
