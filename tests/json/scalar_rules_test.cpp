// Scalar member rules: integer widths and their range and kind refusals, float conversion and
// narrowing, booleans and texts, and the {found} descriptions in the messages.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "case_table.hpp"
#include "json/read.hpp"

namespace morvane::json_samples {
namespace {

using json::read_value;

class ScalarRules : public testing::TestWithParam<ReadCase> {};

// Values go through the JSON parser first, so a case tests the number as nlohmann stores it, which
// may differ from how it was typed: 1e2 arrives as the float 100.0.
TEST_P(ScalarRules, ReadsOrRefusesWithExactText) {
    const auto& c = GetParam();
    EXPECT_EQ(c.read(nlohmann::json::parse(c.input)), c.expected);
}

// Kind is judged before range: 90.0 is whole and would fit, yet is refused as a float.
// 18446744073709551616 no longer fits 64 bits, so the parser hands over a double and the message
// speaks of a floating point, not of range. 9223372036854775808 arrives unsigned, so the int64_t
// check has to compare before converting; a plain cast would wrap it to a negative number.
INSTANTIATE_TEST_SUITE_P(
    Integers, ScalarRules,
    testing::Values(
        read_case<uint8_t>("u8_255", "255", "ok 255"),
        read_case<uint8_t>("u8_256", "256", "invalid value: integer `256`, expected u8"),
        read_case<uint8_t>("u8_minus1", "-1", "invalid value: integer `-1`, expected u8"),
        read_case<uint8_t>("u8_whole_float", "90.0", "invalid type: floating point `90.0`, expected u8"),
        read_case<uint8_t>("u8_exponent", "1e2", "invalid type: floating point `100.0`, expected u8"),
        read_case<uint8_t>("u8_text", "\"90\"", "invalid type: string \"90\", expected u8"),
        read_case<uint8_t>("u8_null", "null", "invalid type: null, expected u8"),
        read_case<uint16_t>("u16_max", "65535", "ok 65535"),
        read_case<uint16_t>("u16_over", "65536", "invalid value: integer `65536`, expected u16"),
        read_case<uint32_t>("u32_max", "4294967295", "ok 4294967295"),
        read_case<uint32_t>("u32_over", "4294967296", "invalid value: integer `4294967296`, expected u32"),
        read_case<uint32_t>("u32_bool", "true", "invalid type: boolean `true`, expected u32"),
        read_case<uint32_t>("u32_array", "[1]", "invalid type: sequence, expected u32"),
        read_case<uint32_t>("u32_object", "{}", "invalid type: map, expected u32"),
        read_case<uint64_t>("u64_max", "18446744073709551615", "ok 18446744073709551615"),
        read_case<uint64_t>("u64_past_64_bits_is_float", "18446744073709551616",
                            "invalid type: floating point `1.8446744073709552e+19`, expected u64"),
        read_case<uint64_t>("u64_negative", "-5", "invalid value: integer `-5`, expected u64"),
        read_case<int32_t>("i32_min", "-2147483648", "ok -2147483648"),
        read_case<int32_t>("i32_below", "-2147483649", "invalid value: integer `-2147483649`, expected i32"),
        read_case<int32_t>("i32_above", "2147483648", "invalid value: integer `2147483648`, expected i32"),
        read_case<int64_t>("i64_min", "-9223372036854775808", "ok -9223372036854775808"),
        read_case<int64_t>("i64_above", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"),
        read_case<int64_t>("i64_fraction", "-2.5", "invalid type: floating point `-2.5`, expected i64")),
    case_name);

// A float is written with the digits a float needs: 0.1 narrows to f32 and prints as 0.1, where
// the widened value would print as 0.10000000149011612. 18446744073709551615 has no exact double
// and becomes 2^64, printed as 1.8446744073709552e+19. Booleans and texts are not converted from
// other kinds: 1 is not true, and 5 is not "5".
INSTANTIATE_TEST_SUITE_P(
    FloatsBooleansTexts, ScalarRules,
    testing::Values(read_case<float>("f32_integer", "1", "ok 1.0"),
                    read_case<float>("f32_negative_integer", "-3", "ok -3.0"),
                    read_case<float>("f32_rounds_to_nearest", "0.1", "ok 0.1"),
                    read_case<float>("f32_text", "\"1\"", "invalid type: string \"1\", expected f32"),
                    read_case<double>("f64_u64_max", "18446744073709551615", "ok 1.8446744073709552e+19"),
                    read_case<double>("f64_null", "null", "invalid type: null, expected f64"),
                    read_case<bool>("bool_true", "true", "ok true"),
                    read_case<bool>("bool_text_true", "\"true\"", "invalid type: string \"true\", expected a boolean"),
                    read_case<bool>("bool_one", "1", "invalid type: integer `1`, expected a boolean"),
                    read_case<bool>("bool_null", "null", "invalid type: null, expected a boolean"),
                    read_case<std::string>("text_kept_whole", "\" a/b \\u00e9 \"", "ok \" a/b \xC3\xA9 \""),
                    read_case<std::string>("text_null", "null", "invalid type: null, expected a string"),
                    read_case<std::string>("text_number", "5", "invalid type: integer `5`, expected a string")),
    case_name);

// How a refused value is shown inside the message.
INSTANTIATE_TEST_SUITE_P(
    FoundDescriptions, ScalarRules,
    testing::Values(
        read_case<uint8_t>("quote_and_backslash", R"("a\"b\\c")", R"(invalid type: string "a\"b\\c", expected u8)"),
        read_case<uint8_t>("control_characters", R"("line\nnext\ttab\u0001")",
                           R"(invalid type: string "line\nnext\ttab\u0001", expected u8)"),
        read_case<uint8_t>("non_ascii_raw", "\"\xC3\xA9t\xC3\xA9\"", "invalid type: string \"\xC3\xA9t\xC3\xA9\", expected u8"),
        read_case<uint8_t>("false", "false", "invalid type: boolean `false`, expected u8"),
        read_case<uint8_t>("small_fraction", "0.00001", "invalid type: floating point `0.00001`, expected u8"),
        read_case<uint8_t>("negative_zero", "-0.0", "invalid type: floating point `-0.0`, expected u8"),
        read_case<uint8_t>("large_float", "2.5e20", "invalid type: floating point `2.5e+20`, expected u8")),
    case_name);

// Integers out of range are refused, but a double too large for a float is accepted and becomes an
// infinity with its sign kept. A caller that needs a finite number has to test for it.
TEST(ScalarNarrowing, F32BeyondRangeBecomesInfinityWithoutRefusal) {
    auto big = read_value<float>(nlohmann::json::parse("1e40"));
    // Asserted first, because the next line dereferences the result and a refusal holds no value.
    ASSERT_TRUE(big.has_value());
    EXPECT_TRUE(std::isinf(*big) && *big > 0);
    auto negative = read_value<float>(nlohmann::json::parse("-1e300"));
    ASSERT_TRUE(negative.has_value());
    EXPECT_TRUE(std::isinf(*negative) && *negative < 0);
    // The largest float survives; just past half an ulp above it rounds to infinity.
    EXPECT_EQ(*read_value<float>(nlohmann::json(static_cast<double>(std::numeric_limits<float>::max()))),
              std::numeric_limits<float>::max());
    // The largest float is 0x1.fffffep127 and the next step up would be 2^128. This literal is one
    // double step below the midpoint between them, so it rounds down.
    EXPECT_EQ(*read_value<float>(nlohmann::json(0x1.fffffefffffffp127)), std::numeric_limits<float>::max());
    // This is the midpoint itself. A tie goes to the even neighbour, which is 2^128, and that is
    // beyond float and becomes infinity.
    EXPECT_TRUE(std::isinf(*read_value<float>(nlohmann::json(0x1.ffffffp127))));
}

// The parser stores 7 as unsigned, while an int64_t 7 stays signed. The reader has to accept both
// kinds and cannot take the signed kind to mean a negative value.
TEST(ScalarNarrowing, IntegersBuiltInCodeReadLikeParsedOnes) {
    // nlohmann keeps a non-negative int built in code as a signed integer.
    EXPECT_EQ(*read_value<uint8_t>(nlohmann::json(static_cast<int64_t>(7))), 7);
    // The signed kind needs its own upper check: 300 must fail against 255 just as -3 fails
    // against 0.
    EXPECT_EQ(read_value<uint8_t>(nlohmann::json(static_cast<int64_t>(300))).error(),
              "invalid value: integer `300`, expected u8");
    EXPECT_EQ(read_value<uint8_t>(nlohmann::json(static_cast<int64_t>(-3))).error(),
              "invalid value: integer `-3`, expected u8");
}

}  // namespace
}  // namespace morvane::json_samples
