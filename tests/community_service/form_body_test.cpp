/*
 * Checks that form bodies are taken apart as expected and that pictures are measured from their
 * own bytes, with no server running. Literal bodies go through the URL-encoded and multipart
 * parsers, and pairs() turns the resulting fields into plain lists that can be compared in order.
 * The header parameter parser is also called directly, once for its values and once for the number
 * of characters it looks at. The picture test feeds made and hand-written image bytes to the same
 * sniffing function.
 */
#include "tools/community_service/form_body.h"

#include <gtest/gtest.h>

#include <optional>

#include "tools/community_service/images.h"

namespace community {
namespace {

// Flattens fields to name and value in their given order with repeats kept, so a lost, merged or
// moved field shows up as a difference.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<FormField>& fields) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : fields) out.emplace_back(f.name, f.value);
    return out;
}

TEST(UrlEncodedForm, KeepsOrderAndDecodes) {
    // Repeated names stay separate, the empty piece in "&&" gives no field, and "flag" without '='
    // gets an empty value. Splitting comes before decoding: %26%3D becomes "&=" inside the value
    // of v and cannot start another field. The malformed %G1 and the cut-off %4 stay as written.
    struct Case {
        const char* body;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"b=2&a=1&b=3", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
        {"keyWord=%E6%9D%AD%20x+y&v=%26%3D", {{"keyWord", "杭 x y"}, {"v", "&="}}},
        {"a=1&&flag&c=", {{"a", "1"}, {"flag", ""}, {"c", ""}}},
        {"bad=%G1%4", {{"bad", "%G1%4"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pairs(parseUrlEncoded(c.body)), c.expected) << c.body;
}

TEST(MultipartForm, BoundaryFromContentType) {
    // The media type matches in either letter case, and the quotes around a boundary are taken
    // off, which lets it contain a blank. A multipart type with no boundary gives no value.
    EXPECT_EQ(multipartBoundary("multipart/form-data; charset=utf-8; boundary=0xKhTmLbOuNdArY"), "0xKhTmLbOuNdArY");
    EXPECT_EQ(multipartBoundary("Multipart/Form-Data; boundary=\"a b\""), "a b");
    EXPECT_FALSE(multipartBoundary("application/x-www-form-urlencoded; charset=utf-8"));
    EXPECT_FALSE(multipartBoundary("multipart/form-data; charset=utf-8"));
}

// The client's own layout: fields first, then file parts, "\r\n--B--\r\n" at
// the end, and names written without escaping.
TEST(MultipartForm, FieldsAndFilesInOrder) {
    const std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"sid\"\r\n\r\nabc"
        "\r\n--B\r\nContent-Disposition: form-data; name=\"we\"ird\"\r\n\r\nline1\r\nline2"
        "\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n\xff\xd8\r\n--X"
        "\r\n--B--\r\n";
    FormBody form;
    std::string error;
    ASSERT_TRUE(parseMultipart(body, "B", form, &error)) << error;
    EXPECT_EQ(pairs(form.fields),
              (std::vector<std::pair<std::string, std::string>>{{"sid", "abc"}, {"we\"ird", "line1\r\nline2"}}));
    ASSERT_EQ(form.files.size(), 1u);
    EXPECT_EQ(form.files[0].field, "file");
    EXPECT_EQ(form.files[0].fileName, "file");
    EXPECT_EQ(form.files[0].contentType, "application/octet-stream");
    // The line break before a boundary belongs to the boundary, but "\r\n--X" is followed by no B,
    // so it stays in the file's bytes.
    EXPECT_EQ(form.files[0].bytes, "\xff\xd8\r\n--X");
}

TEST(MultipartForm, DispositionParameters) {
    struct Case {
        const char* line;
        const char* param;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"form-data; name=\"a\"; filename=\"b.jpg\"", "name", "a"},
        {"form-data; name=\"a\"; filename=\"b.jpg\"", "filename", "b.jpg"},
        {"form-data; NAME=\"a\"", "name", "a"},
        {"form-data; name=\"x\"y\"; filename=\"f\"", "name", "x\"y"},  // a quote inside, unescaped
        {"form-data; name=\"a; b\"", "name", "a; b"},
        {"form-data; name=\"a\" ;  filename=\"f\"", "name", "a"},
        {"form-data; filename=\"f\"", "name", std::nullopt},  // "filename" is not "name"
        {"form-data; name=\"never closed", "name", std::nullopt},
        {"form-data", "name", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dispositionParam(c.line, c.param), c.value) << c.line << " " << c.param;
}

// A line of '";' repeated once held a worker for seconds: each quote looked
// at the whole rest of the line. The work must grow with the line, not with
// its square: doubling the line at most doubles the characters looked at.
TEST(MultipartForm, DispositionParsingStaysLinear) {
    std::size_t previous = 0;
    // With 1024 repeats the line has 17 + 2048 + 1 = 2066 characters, so at most 8264 steps are
    // allowed.
    for (std::size_t repeats = 1024; repeats <= 65536; repeats *= 2) {
        std::string line = "form-data; name=\"";
        for (std::size_t i = 0; i < repeats; ++i) line += "\";";
        line += "\"";
        std::size_t steps = 0;
        const auto name = dispositionParam(line, "name", &steps);
        ASSERT_TRUE(name);
        // No parameter follows any of the inner '";' pairs, so none of those quotes closes the
        // value and both characters of each pair belong to the name.
        EXPECT_EQ(name->size(), 2 * repeats);
        EXPECT_LE(steps, 4 * line.size()) << repeats;
        if (previous) {
            EXPECT_LE(steps, previous * 2 + 64) << repeats;
        }
        // Saved before the second call reuses steps, so that the next round compares like with
        // like.
        previous = steps;

        // Blanks after each ';' and names that never reach '="'.
        std::string spaced = "form-data; name=\"";
        for (std::size_t i = 0; i < repeats / 8; ++i) spaced += "\";   x y\"";
        spaced += "\"";
        dispositionParam(spaced, "name", &steps);
        EXPECT_LE(steps, 4 * spaced.size()) << repeats;
    }
}

TEST(MultipartForm, RefusesBrokenBodies) {
    const char* bodies[] = {
        "no boundary here",
        "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue without end",
        "--B\r\nContent-Disposition: form-data\r\n\r\nx\r\n--B--\r\n",
        "--B\r\nContent-Disposition: form-data; name=\"a\"",
    };
    for (const char* body : bodies) {
        // Both are new for each body, so an error text left by an earlier one cannot satisfy the
        // check.
        FormBody form;
        std::string error;
        EXPECT_FALSE(parseMultipart(body, "B", form, &error)) << body;
        EXPECT_FALSE(error.empty());
    }
}

TEST(Pictures, GeneratedPngAndUploadedHeadersAreMeasured) {
    const std::string png = makeSolidPng(7, 3, 0x336699);
    auto info = sniffPicture(png);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, "image/png");
    EXPECT_EQ(info->width, 7);
    EXPECT_EQ(info->height, 3);
    EXPECT_TRUE(makeSolidPng(0, 3, 0).empty());

    // SOI, an APP0 segment, then a baseline frame header of 640 x 480.
    const std::string jpeg("\xff\xd8\xff\xe0\x00\x04\x00\x00\xff\xc0\x00\x11\x08\x01\xe0\x02\x80\x03", 18);
    // The length of 18 is given because the bytes contain zeros, which would otherwise end the
    // string early. The frame header holds the height first: 01 e0 is 480, then 02 80 is 640.
    info = sniffPicture(jpeg);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, "image/jpeg");
    EXPECT_EQ(info->width, 640);
    EXPECT_EQ(info->height, 480);

    EXPECT_FALSE(sniffPicture("GIF89a"));
    // Twelve bytes end inside the JPEG frame header before its size, and twenty bytes of PNG end
    // after the width but before the height.
    EXPECT_FALSE(sniffPicture(jpeg.substr(0, 12)));
    EXPECT_FALSE(sniffPicture(png.substr(0, 20)));
}

}  // namespace
}  // namespace community
