// The phone book read from a vCard contacts file, behind its access flag.

#include "platform/contacts/address_book.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_home.h"

namespace platform {
namespace {

using People = std::vector<AddressBookRecord>;

// Each case gives a whole file and the records expected from it, in file order. A record lists the
// given name first, while the N property starts with the family name, so "N:Li;Bo" becomes {"Bo",
// "Li"}. In the folded cases the line break and the one space after it vanish, joining "139" and
// "0001" into "1390001"; spaces inside an unfolded number stay.
TEST(AddressBookTest, ReadsNamesAndNumbersOfEachCard) {
    struct Case {
        const char* what;
        std::string text;
        People people;
    };
    const Case cases[] = {
        {"family and given name, numbers as written",
         "BEGIN:VCARD\nVERSION:3.0\nN:张;三;;;\nFN:张三\nTEL;TYPE=CELL:138 0000-0001\nTEL:021-555\nEND:VCARD\n",
         {{"三", "张", {"138 0000-0001", "021-555"}}}},
        {"CRLF lines, lower-case names, a grouped property, folded line",
         "begin:vcard\r\nn:Li;Bo\r\nitem1.TEL:139\r\n 0001\r\nend:vcard\r\n",
         {{"Bo", "Li", {"1390001"}}}},
        {"no N: the formatted name is the given name", "BEGIN:VCARD\nFN:Amy\nTEL:1\nEND:VCARD", {{"Amy", "", {"1"}}}},
        {"escapes in the name", "BEGIN:VCARD\nN:O\\;Neil;A\\,B\nEND:VCARD", {{"A,B", "O;Neil", {}}}},
        {"lines outside cards and empty numbers are skipped",
         "hello\nTEL:999\nBEGIN:VCARD\nN:;X\nTEL:\nEND:VCARD\nBEGIN:VCARD\nN:;Y\nEND:VCARD",
         {{"X", "", {}}, {"Y", "", {}}}},
        {"a leading byte-order mark keeps the first card",
         "\xEF\xBB\xBF"
         "BEGIN:VCARD\nN:Li;Bo\nEND:VCARD\n",
         {{"Bo", "Li", {}}}},
        {"CR-only line endings, folded too",
         "BEGIN:VCARD\rN:Li;Bo\rTEL:139\r 0001\rEND:VCARD\rBEGIN:VCARD\rN:;Y\rEND:VCARD",
         {{"Bo", "Li", {"1390001"}}, {"Y", "", {}}}},
        {"all three endings mixed, blank lines between",
         "BEGIN:VCARD\r\nN:;A\rEND:VCARD\n\n\r\r\n\nBEGIN:VCARD\rN:;B\r\nEND:VCARD\r",
         {{"A", "", {}}, {"B", "", {}}}},
        {"a file of nothing but line ends", std::string(AddressBook::kMaxFileBytes, '\n'), {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto people = AddressBook::parseVCards(c.text, &error);
        // An empty book is a valid result and differs from a failed parse, so success is checked
        // before the result is dereferenced.
        ASSERT_TRUE(people) << c.what << ": " << error;
        EXPECT_EQ(*people, c.people) << c.what;
    }
}

// Both loops run up to and including the limit, which yields one entry more than allowed. The last
// text is likewise one byte over the size limit, whereas a file of exactly that size is accepted
// in the test above. The two short texts are a card that is never closed and a card opened inside
// another.
TEST(AddressBookTest, RefusesMalformedOrOversizedBooks) {
    std::string manyPhones = "BEGIN:VCARD\n";
    for (std::size_t i = 0; i <= AddressBook::kMaxPhones; ++i) manyPhones += "TEL:" + std::to_string(i) + "\n";
    manyPhones += "END:VCARD\n";
    std::string manyPeople;
    for (std::size_t i = 0; i <= AddressBook::kMaxPeople; ++i) manyPeople += "BEGIN:VCARD\nEND:VCARD\n";
    for (const std::string& text : {std::string("BEGIN:VCARD\nN:A\n"), std::string("BEGIN:VCARD\nBEGIN:VCARD\n"),
                                    manyPhones, manyPeople, std::string(AddressBook::kMaxFileBytes + 1, 'x')}) {
        std::string error;
        EXPECT_FALSE(AddressBook::parseVCards(text, &error)) << text.substr(0, 40);
        EXPECT_FALSE(error.empty());
    }
}

// Access and file path are static settings, so each block sets what it depends on before reading.
// No configured file counts as an empty book, but a configured file that does not exist is an
// error.
TEST(AddressBookTest, TheFileIsReadOnlyWithAccess) {
    testsupport::TempHome home;
    const std::string path = home.file("contacts.vcf");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // book is read.
    std::ofstream(path) << "BEGIN:VCARD\nN:王;五\nTEL:13800000003\nEND:VCARD\n";

    AddressBook::setAuthorization(AddressBookAuthorization::Authorized);
    AddressBook::setContactsFile(std::nullopt);
    auto none = AddressBook::allPeople();
    ASSERT_TRUE(none) << "no file is an empty book";
    EXPECT_TRUE(none->empty());

    AddressBook::setContactsFile(path);
    auto people = AddressBook::allPeople();
    ASSERT_TRUE(people);
    EXPECT_EQ(*people, (People{{"五", "王", {"13800000003"}}}));

    std::string error;
    // The file from the previous block is still configured and readable, so the refusal can come
    // from the access setting alone.
    for (auto refused : {AddressBookAuthorization::Denied, AddressBookAuthorization::Restricted}) {
        AddressBook::setAuthorization(refused);
        EXPECT_FALSE(AddressBook::allPeople(&error));
        EXPECT_NE(error.find("not granted"), std::string::npos);
    }
    // Access is granted again first; otherwise the refusal would hide the missing-file error,
    // which has to name the path.
    AddressBook::setAuthorization(AddressBookAuthorization::Authorized);
    AddressBook::setContactsFile(home.file("missing.vcf"));
    EXPECT_FALSE(AddressBook::allPeople(&error));
    EXPECT_NE(error.find("missing.vcf"), std::string::npos);
    AddressBook::useEnvironment();
}

}  // namespace
}  // namespace platform
