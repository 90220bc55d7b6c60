// A contacts file is whatever the user put there: any bytes give the cards or
// an error, within the book's bounds, in work bounded by the file's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/contacts/address_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto people = platform::AddressBook::parseVCards(text, &error);
    if (!people) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (people->size() > platform::AddressBook::kMaxPeople) std::abort();
    for (const auto& p : *people) {
        if (p.phones.size() > platform::AddressBook::kMaxPhones) std::abort();
        for (const auto& phone : p.phones)
            if (phone.empty()) std::abort();
    }
    return 0;
}
