#include "tools/community_service/form_body.h"

#include <gtest/gtest.h>

#include "tools/community_service/images.h"

namespace community {
namespace {

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<FormField>& fields) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : fields) out.emplace_back(f.name, f.value);
    return out;
}

TEST(UrlEncodedForm, KeepsOrderAndDecodes) {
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
    EXPECT_EQ(form.files[0].bytes, "\xff\xd8\r\n--X");
}

TEST(MultipartForm, RefusesBrokenBodies) {
    const char* bodies[] = {
        "no boundary here",
        "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue without end",
        "--B\r\nContent-Disposition: form-data\r\n\r\nx\r\n--B--\r\n",
        "--B\r\nContent-Disposition: form-data; name=\"a\"",
    };
    for (const char* body : bodies) {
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
    info = sniffPicture(jpeg);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, "image/jpeg");
    EXPECT_EQ(info->width, 640);
    EXPECT_EQ(info->height, 480);

    EXPECT_FALSE(sniffPicture("GIF89a"));
    EXPECT_FALSE(sniffPicture(jpeg.substr(0, 12)));
    EXPECT_FALSE(sniffPicture(png.substr(0, 20)));
}

}  // namespace
}  // namespace community
