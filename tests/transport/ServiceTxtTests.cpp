#include "transport/ServiceTxt.hpp"

#include <gtest/gtest.h>

namespace quillsway {
namespace {

const std::string id = "9B2E6C1A-0D4F-4A3B-8C7D-6E5F4A3B2C1D";

// A record as it comes off the network (each entry a length byte and its bytes), in the
// order the resolver hands it over: the record's, where parsing gives the last entry first.
AvahiStringListHandle received(const std::vector<std::string>& entries) {
    std::string wire;
    for (const auto& entry : entries) wire += static_cast<char>(entry.size()) + entry;
    AvahiStringList* list = nullptr;
    EXPECT_EQ(avahi_string_list_parse(wire.data(), wire.size(), &list), 0);
    return AvahiStringListHandle(avahi_string_list_reverse(list));
}

// Only the first entry of a key counts, its key spelled in any case; a key is all the bytes
// before "=", so one with a NUL in it is another key.
TEST(ServiceTxt, ReadsTheFirstEntryOfEachKeyOnly) {
    struct Case {
        std::vector<std::string> entries;
        std::optional<std::int64_t> protocolMajor;
        std::optional<Uuid> computerID;
    };
    const Case cases[] = {
        {{"v=1", "id=" + id}, 1, Uuid::parse(id)},
        {{"v=1", "v=2"}, 1, std::nullopt},
        {{"v=x", "v=2"}, std::nullopt, std::nullopt},
        {{"v", "v=2"}, std::nullopt, std::nullopt},
        {{"V=3", "ID=" + id}, 3, Uuid::parse(id)},
        {{std::string("id\0=", 4) + id, std::string("v\0", 2) + "=1"}, std::nullopt, std::nullopt},
        {{"", "=1", "vv=1", "v=4"}, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto list = received(c.entries);
        const auto hints = ServiceTxt::read(list.get());
        EXPECT_EQ(hints.protocolMajor, c.protocolMajor) << testing::PrintToString(c.entries);
        EXPECT_EQ(hints.computerID, c.computerID) << testing::PrintToString(c.entries);
    }
}

} // namespace
} // namespace quillsway
