// Profile parsing, the sRGB / wide-gamut tests and the load's colour step, on profiles built with
// lcms in the test (chosen primaries, curves and hand-edited colorant tags).
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>
#include <lcms2.h>

#include "imaging/colour/colour_profile.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

using testing::Bytes;

// Builds ICC profiles in memory, serialises them and feeds the bytes to the parser, the
// classifiers and the colour step. Most fixtures start from a set of primaries and a curve; others
// replace the colorant tags to land just inside or outside a tolerance, or leave the tables out.
// Converted pixels are compared with matrix arithmetic done without lcms, and with a single lcms
// transform for a large picture. The last test runs the colour step on several threads at once.
struct ProfileCloser {
    void operator()(void* h) const { cmsCloseProfile(h); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct CurveFree {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

Bytes save(const Profile& profile) {
    // The first call passes no buffer and only sets size, which is needed before the bytes can be
    // allocated.
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile.get(), nullptr, &size));
    Bytes bytes(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile.get(), bytes.data(), &size));
    return bytes;
}

// The white lcms's own sRGB uses, so grey stays grey between the test profiles and sRGB.
cmsCIExyY d65() {
    cmsCIExyY white{};
    cmsWhitePointFromTemp(&white, 6504);
    return white;
}

// Each entry is x, y, Y. The three sets share the same blue; Adobe differs from sRGB only in
// green, P3 in both red and green. rgb_to_xyz uses only x and y and works out the brightness of
// each primary from the white.
constexpr cmsCIExyYTRIPLE kSrgbPrimaries{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
constexpr cmsCIExyYTRIPLE kP3Primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
constexpr cmsCIExyYTRIPLE kAdobePrimaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};

Curve gamma_curve(double gamma) { return Curve{cmsBuildGamma(nullptr, gamma)}; }
Curve srgb_curve() {
    // Parametric type 4 takes its numbers in the order g, a, b, c, d: (a v + b)^g from d upwards
    // and c v below it. These values describe the same curve as srgb_decode further down.
    const double params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return Curve{cmsBuildParametricToneCurve(nullptr, 4, params)};
}

// Returns the open handle instead of bytes so that a caller can still change tags before saving.
Profile rgb_profile_handle(const cmsCIExyYTRIPLE& primaries, const Curve& curve) {
    const cmsCIExyY white = d65();
    // One curve serves all three channels. The profile stores its own copies, so the caller's
    // curve may be destroyed once this returns, as happens with the temporaries in the test table.
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    Profile p{cmsCreateRGBProfile(&white, &primaries, curves)};
    EXPECT_TRUE(p);
    return p;
}

Bytes rgb_profile(const cmsCIExyYTRIPLE& primaries, const Curve& curve) {
    return save(rgb_profile_handle(primaries, curve));
}

using Colorants = std::array<double, 9>;

// The result holds one colorant per group of three: red XYZ at 0 to 2, green at 3 to 5, blue at 6
// to 8. Index 2 is therefore red Z.
Colorants srgb_colorants() {
    Profile srgb{cmsCreate_sRGBProfile()};
    Colorants out{};
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int i = 0; i < 3; ++i) {
        // The pointer belongs to the profile, so the numbers are copied out before the profile
        // closes at the end of the function.
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), tags[i]));
        out[3 * i] = xyz->X;
        out[3 * i + 1] = xyz->Y;
        out[3 * i + 2] = xyz->Z;
    }
    return out;
}

// One sixth of the determinant is the volume of the tetrahedron spanned by the origin and the
// three colorants. The sign is kept on purpose of the order: swapping two colorants makes it
// negative, and colorants in one plane give 0.
double volume(const Colorants& m) {
    return (m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
            m[2] * (m[3] * m[7] - m[4] * m[6])) /
           6.0;
}

// An sRGB-curve RGB profile whose colorant tags are overwritten with the given numbers.
Bytes profile_with_colorants(const Colorants& m) {
    const Curve curve = srgb_curve();
    Profile p = rgb_profile_handle(kSrgbPrimaries, curve);
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int i = 0; i < 3; ++i) {
        // Writing replaces the tag made from the primaries. Saving rounds each number to 1/65536,
        // about 0.000015, which is far smaller than the 0.002 between the nudges of 0.014 and
        // 0.016.
        const cmsCIEXYZ xyz{m[3 * i], m[3 * i + 1], m[3 * i + 2]};
        EXPECT_TRUE(cmsWriteTag(p.get(), tags[i], &xyz));
    }
    return save(p);
}

// Moves one number away from lcms's own sRGB and leaves the other eight alone, so a change in
// classification can be traced to that number.
Colorants nudged(size_t index, double delta) {
    Colorants m = srgb_colorants();
    m[index] += delta;
    return m;
}

// A blue colorant of (0, 0, 0): the colorant matrix has determinant exactly 0.
Bytes singular_profile() {
    Colorants m = srgb_colorants();
    m[6] = m[7] = m[8] = 0.0;
    return profile_with_colorants(m);
}

Bytes grey_profile() {
    const Curve curve = gamma_curve(2.2);
    const cmsCIExyY white = d65();
    return save(Profile{cmsCreateGrayProfile(&white, curve.get())});
}

// Only header fields are set. That is enough for the parser to report CMYK, although the profile
// holds no table to convert with.
Bytes cmyk_placeholder_profile() {
    Profile p{cmsCreateProfilePlaceholder(nullptr)};
    cmsSetDeviceClass(p.get(), cmsSigOutputClass);
    cmsSetColorSpace(p.get(), cmsSigCmykData);
    cmsSetPCS(p.get(), cmsSigLabData);
    return save(p);
}

// An RGB profile with no colorant tags at all (as a LUT-based profile would be).
Bytes rgb_profile_without_colorants() {
    Profile p{cmsCreateProfilePlaceholder(nullptr)};
    cmsSetDeviceClass(p.get(), cmsSigDisplayClass);
    cmsSetColorSpace(p.get(), cmsSigRgbData);
    cmsSetPCS(p.get(), cmsSigXYZData);
    return save(p);
}

// ---------------------------------------------------------------------------------------------

TEST(ColourProfileParse, ReportsTheDataColourSpace) {
    const Curve curve = gamma_curve(2.2);
    const auto rgb = parse_icc_profile(rgb_profile(kP3Primaries, curve));
    const auto grey = parse_icc_profile(grey_profile());
    const auto cmyk = parse_icc_profile(cmyk_placeholder_profile());
    // Lab is a valid profile space but not RGB, grey or CMYK, so it has to parse and then report
    // Other.
    const auto lab = parse_icc_profile(save(Profile{cmsCreateLab4Profile(nullptr)}));
    // All four must have parsed before any is dereferenced below.
    ASSERT_TRUE(rgb && grey && cmyk && lab);
    EXPECT_EQ(rgb->colour_space(), ProfileColourSpace::Rgb);
    EXPECT_EQ(grey->colour_space(), ProfileColourSpace::Grey);
    EXPECT_EQ(cmyk->colour_space(), ProfileColourSpace::Cmyk);
    EXPECT_EQ(lab->colour_space(), ProfileColourSpace::Other);
    EXPECT_TRUE(rgb->is_rgb());
    EXPECT_TRUE(cmyk->is_cmyk());
    EXPECT_TRUE(grey->is_grey());
}

TEST(ColourProfileParse, RejectsBytesThatAreNotAProfile) {
    EXPECT_FALSE(parse_icc_profile({}));
    const Bytes junk(512, 0x5A);
    EXPECT_FALSE(parse_icc_profile(junk));
    const Curve curve = gamma_curve(2.2);
    // Starts from a valid profile, so the cut alone is what makes the parse fail.
    Bytes cut = rgb_profile(kP3Primaries, curve);
    cut.resize(100);  // header only; the tag table runs past the end
    EXPECT_FALSE(parse_icc_profile(cut));
}

TEST(ColourProfileParse, ReferenceColorantsAreTheAdaptedBt709Ones) {
    // Guards the fixtures below: they are built relative to these numbers.
    const Colorants m = srgb_colorants();
    // In each group of three the order is X, Y, Z. Summed over the colorants they give about
    // (0.964, 1.000, 0.825), the D50 white to which ICC profiles are adapted.
    const Colorants expected{0.4359, 0.2224, 0.0139, 0.3853, 0.7170, 0.0971, 0.1430, 0.0606, 0.7138};
    for (size_t i = 0; i < m.size(); ++i) EXPECT_NEAR(m[i], expected[i], 0.001) << i;
    // The determinant of these numbers is about 0.1613, and a sixth of that is 0.0269.
    EXPECT_NEAR(volume(m), 0.02689, 0.0001);
}

// The profile is given as a function, so it is built while its test runs and not when the table is
// registered. The two flags may both be false, for a profile that is neither sRGB nor wide.
struct ClassifyCase {
    std::string name;
    std::function<Bytes()> make;
    bool srgb;
    bool wide;
};
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }  // readable test names


class ColourProfileClassify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ColourProfileClassify, SrgbAndWideGamut) {
    // The profile must parse first: even the cases without usable colorants are valid files, and
    // it is the classifiers that have to cope with them.
    const auto profile = parse_icc_profile(GetParam().make());
    ASSERT_TRUE(profile);
    EXPECT_EQ(is_srgb_profile(*profile), GetParam().srgb);
    EXPECT_EQ(is_wide_gamut_profile(*profile), GetParam().wide);
}

// The flags in each case are sRGB first, then wide gamut. The gamma 1.8 and 2.2 cases count as
// sRGB because only the colorants decide, not the curve. A singular matrix or missing colorants
// count as wide, whereas grey and CMYK count as neither.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ColourProfileClassify,
    ::testing::Values(
        ClassifyCase{"LcmsSrgb", [] { return save(Profile{cmsCreate_sRGBProfile()}); }, true, false},
        ClassifyCase{"SrgbPrimariesGamma18", [] { return rgb_profile(kSrgbPrimaries, gamma_curve(1.8)); }, true,
                     false},
        ClassifyCase{"SrgbPrimariesGamma22", [] { return rgb_profile(kSrgbPrimaries, gamma_curve(2.2)); }, true,
                     false},
        ClassifyCase{"DisplayP3", [] { return rgb_profile(kP3Primaries, srgb_curve()); }, false, true},
        ClassifyCase{"AdobeRgb", [] { return rgb_profile(kAdobePrimaries, gamma_curve(2.2)); }, false, true},
        // 0.014 off: still sRGB. 0.016 off in red Z: not sRGB, volume within 1 %: not wide.
        ClassifyCase{"RedZWithinTolerance", [] { return profile_with_colorants(nudged(2, 0.014)); }, true, false},
        ClassifyCase{"RedZJustPastTolerance", [] { return profile_with_colorants(nudged(2, 0.016)); }, false,
                     false},
        // 0.016 off in red X moves the volume up about 5 %.
        ClassifyCase{"RedXJustPastTolerance", [] { return profile_with_colorants(nudged(0, 0.016)); }, false,
                     true},
        ClassifyCase{"SingularMatrix",
                     singular_profile,
                     false, true},
        ClassifyCase{"MissingColorantTags", rgb_profile_without_colorants, false, true},
        // Red and blue swapped: a negative volume is never above the reference.
        ClassifyCase{"NegativeVolume",
                     [] {
                         Colorants m = srgb_colorants();
                         // Exchanges the first and last group of three, which turns the volume
                         // from about 0.0269 into -0.0269 while its size stays the same.
                         for (int i = 0; i < 3; ++i) std::swap(m[i], m[6 + i]);
                         return profile_with_colorants(m);
                     },
                     false, false},
        ClassifyCase{"Grey", grey_profile, false, false},
        ClassifyCase{"Cmyk", cmyk_placeholder_profile, false, false}),
    [](const auto& info) { return info.param.name; });

TEST(ColourProfileClassify, NudgedFixturesLandWhereIntended) {
    // Traces the two nudges. Red Z changes the determinant by 0.016 x -0.079, which takes about
    // 0.8 % off the volume. Red X changes it by 0.016 x 0.506 and adds about 5 %. If the reference
    // colorants moved, the table above could test something else than its case names say.
    const double reference = volume(srgb_colorants());
    EXPECT_NEAR(volume(nudged(2, 0.016)) / reference, 1.0, 0.03);
    EXPECT_GT(volume(nudged(0, 0.016)) / reference, 1.03);
}

// ---------------------------------------------------------------------------------------------
// Colour step

RgbaImage image_of(std::vector<std::array<uint8_t, 4>> pixels) {
    // Each listed pixel becomes one column of a picture one row high, so the list order is the
    // pixel order.
    RgbaImage image{static_cast<uint32_t>(pixels.size()), 1, {}};
    for (const auto& p : pixels) image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    return image;
}

// Straight matrix maths, independent of lcms: linear source RGB -> XYZ -> linear sRGB. Both sides
// share one white, so the D50 adaptation inside the profiles cancels out.
using Matrix = std::array<double, 9>;

// Row-major adjugate divided by the determinant, which must not be zero. That holds for the
// primaries used here, as they form real triangles and do not lie on one line.
Matrix inverse(const Matrix& m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

std::array<double, 3> multiply(const Matrix& m, const std::array<double, 3>& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Puts the primaries in columns, unlike Colorants, which keeps them in rows. Each column is scaled
// so that R = G = B = 1 gives exactly the white; solving for the scales s needs the inverse of the
// unscaled matrix.
Matrix rgb_to_xyz(const cmsCIExyYTRIPLE& p) {
    const cmsCIExyY w = d65();
    // Turns x, y into XYZ with Y = 1. The sRGB red (0.64, 0.33) becomes about (1.939, 1, 0.091).
    auto column = [](const cmsCIExyY& c) { return std::array<double, 3>{c.x / c.y, 1.0, (1 - c.x - c.y) / c.y}; };
    const auto r = column(p.Red), g = column(p.Green), b = column(p.Blue), white = column(w);
    const Matrix primaries{r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
    const auto s = multiply(inverse(primaries), white);
    return {r[0] * s[0], g[0] * s[1], b[0] * s[2], r[1] * s[0], g[1] * s[1],
            b[1] * s[2], r[2] * s[0], g[2] * s[1], b[2] * s[2]};
}

// The two functions meet at their break points: 0.04045 / 12.92 is about 0.0031308.
double srgb_decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double srgb_encode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Decodes each channel to linear light with the source curve, applies one combined matrix, then
// clamps, encodes with the sRGB curve and rounds. The decode function must match the curve in the
// profile under test.
RgbaImage expected_in_srgb(const RgbaImage& source, const cmsCIExyYTRIPLE& primaries,
                           const std::function<double(double)>& decode) {
    Matrix to_xyz = rgb_to_xyz(primaries);
    const Matrix from_xyz = inverse(rgb_to_xyz(kSrgbPrimaries));
    // Must start at zero because the loops add to it. The product applies to_xyz first and
    // from_xyz second.
    Matrix m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[3 * r + c] += from_xyz[3 * r + k] * to_xyz[3 * k + c];
    // Starting from a copy carries the alpha bytes over, as the loop writes only three channels of
    // each pixel.
    RgbaImage out = source;
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        const std::array<double, 3> lin{decode(source.pixels[i] / 255.0), decode(source.pixels[i + 1] / 255.0),
                                        decode(source.pixels[i + 2] / 255.0)};
        const auto srgb = multiply(m, lin);
        // The clamp matters for colours outside sRGB. P3 (30, 160, 60) gives a linear red of about
        // -0.06; without the clamp the negative result would wrap round in the cast to a byte.
        for (int c = 0; c < 3; ++c)
            out.pixels[i + c] = static_cast<uint8_t>(std::lround(255.0 * srgb_encode(std::clamp(srgb[c], 0.0, 1.0))));
    }
    return out;
}

void expect_near_pixels(const RgbaImage& expected, const RgbaImage& actual, int tolerance) {
    // The loop indexes both pictures, so the sizes must agree first. A failed ASSERT leaves only
    // this helper; the calling test carries on.
    ASSERT_EQ(expected.pixels.size(), actual.pixels.size());
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
        // Alpha is copied, never transformed.
        const int limit = (i % 4 == 3) ? 0 : tolerance;
        EXPECT_NEAR(actual.pixels[i], expected.pixels[i], limit) << "pixel " << i / 4 << " channel " << i % 4;
    }
}

// Built once, on the first call. The grey pixel has to stay first because a test below reads it by
// index. The alpha values include 0 and 1, where scaling colour by alpha would lose it and show up
// as changed pixels.
const RgbaImage& sample_image() {
    static const RgbaImage image = image_of({{128, 128, 128, 77},
                                             {200, 100, 50, 200},
                                             {50, 150, 200, 0},
                                             {180, 30, 30, 255},
                                             {30, 160, 60, 1},
                                             {255, 255, 255, 255},
                                             {0, 0, 0, 128}});
    return image;
}

TEST(ColourStep, WithoutProfileNothingHappens) {
    // Keeping is asked for, yet with no profile there is nothing to hand back.
    const auto result = apply_colour_profile(sample_image(), std::nullopt, true);
    EXPECT_EQ(result.image, sample_image());
    EXPECT_FALSE(result.kept_profile);
}

TEST(ColourStep, UnusableOrNonRgbProfilesAreDroppedAndPixelsKept) {
    const std::vector<std::pair<std::string, Bytes>> profiles{
        {"junk", Bytes(300, 0x42)}, {"empty", Bytes{}}, {"grey", grey_profile()}, {"cmyk", cmyk_placeholder_profile()}};
    for (const auto& [name, bytes] : profiles) {
        // The keep flag must make no difference here: a profile that cannot be used for RGB pixels
        // is not passed on in either case.
        for (const bool keep : {false, true}) {
            const auto result = apply_colour_profile(sample_image(), bytes, keep);
            EXPECT_EQ(result.image, sample_image()) << name << " keep=" << keep;
            EXPECT_FALSE(result.kept_profile) << name << " keep=" << keep;
        }
    }
}

TEST(ColourStep, WideGamutProfileIsKeptByteForByteWhenAsked) {
    // The singular profile belongs here because it is classed as wide gamut. When kept, it is
    // handed on without any conversion, so its matrix is no obstacle.
    const std::vector<std::pair<std::string, Bytes>> profiles{
        {"p3", rgb_profile(kP3Primaries, srgb_curve())},
        {"adobe", rgb_profile(kAdobePrimaries, gamma_curve(2.2))},
        {"singular", singular_profile()}};
    for (const auto& [name, bytes] : profiles) {
        const auto result = apply_colour_profile(sample_image(), bytes, true);
        EXPECT_EQ(result.image, sample_image()) << name;
        ASSERT_TRUE(result.kept_profile) << name;
        // Compares with the original bytes, so a profile that had been parsed and saved again with
        // any difference would fail.
        EXPECT_EQ(*result.kept_profile, bytes) << name;
    }
}

TEST(ColourStep, SrgbProfileWithOtherCurveLeavesPixelsAlone) {
    // Gamma 1.8 is far enough from the sRGB curve to show: a real conversion would move grey 128
    // to about 146. Unchanged pixels therefore prove that the step was skipped.
    const Bytes bytes = rgb_profile(kSrgbPrimaries, gamma_curve(1.8));
    for (const bool keep : {false, true}) {
        const auto result = apply_colour_profile(sample_image(), bytes, keep);
        EXPECT_EQ(result.image, sample_image()) << keep;
        EXPECT_FALSE(result.kept_profile) << keep;
    }
}

TEST(ColourStep, DisplayP3IsConvertedToSrgbWhenNotKept) {
    const auto result = apply_colour_profile(sample_image(), rgb_profile(kP3Primaries, srgb_curve()), false);
    EXPECT_FALSE(result.kept_profile);
    EXPECT_NE(result.image, sample_image());
    // The expected values are computed in double precision without lcms, so the tolerance of 2
    // leaves room for rounding in the 8-bit transform.
    expect_near_pixels(expected_in_srgb(sample_image(), kP3Primaries, srgb_decode), result.image, 2);
    // The same curve on both sides: neutral pixels stay put, so the change is the primaries'.
    EXPECT_NEAR(result.image.pixels[0], 128, 1);
    EXPECT_NEAR(result.image.pixels[1], 128, 1);
    EXPECT_NEAR(result.image.pixels[2], 128, 1);
}

TEST(ColourStep, AdobeRgbIsConvertedToSrgbWhenNotKept) {
    const auto result = apply_colour_profile(sample_image(), rgb_profile(kAdobePrimaries, gamma_curve(2.2)), false);
    EXPECT_FALSE(result.kept_profile);
    // Decoding uses the plain 2.2 power of this profile, while encoding still uses the sRGB curve.
    // Even neutral pixels may therefore shift, grey 128 to about 129.
    expect_near_pixels(expected_in_srgb(sample_image(), kAdobePrimaries, [](double v) { return std::pow(v, 2.2); }),
                       result.image, 2);
}

TEST(ColourStep, NearSrgbProfileIsConvertedEvenWhenKeepingIsAsked) {
    // This profile is neither sRGB nor wide gamut, so it falls between the two early exits: the
    // pixels are converted and the request to keep it has no effect.
    const auto result = apply_colour_profile(sample_image(), profile_with_colorants(nudged(2, 0.016)), true);
    EXPECT_FALSE(result.kept_profile);
    EXPECT_NE(result.image, sample_image());
    EXPECT_EQ(result.image.pixels.size(), sample_image().pixels.size());
    // Starts at 3 and steps by 4 to visit only alpha, which must survive the conversion unchanged.
    for (size_t i = 3; i < result.image.pixels.size(); i += 4) EXPECT_EQ(result.image.pixels[i], sample_image().pixels[i]);
}

// A photo-sized picture is converted in place in parts on several threads: the same bytes as one
// transform over the whole picture into a separate buffer.
TEST(ColourStep, ConversionInPartsEqualsOneWholeTransform) {
    // 1201 x 1000 is 1,201,000 pixels, or 4,804,000 bytes.
    const RgbaImage source = testing::test_pattern(1201, 1000, true);
    const Bytes bytes = rgb_profile(kAdobePrimaries, gamma_curve(2.2));
    const Profile adobe{cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()))};
    const Profile srgb{cmsCreate_sRGBProfile()};
    // The comparison below is exact, with no tolerance, so the pixel format, intent and flags used
    // here have to give the same bytes as the colour step does.
    cmsHTRANSFORM transform = cmsCreateTransform(adobe.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    ASSERT_NE(transform, nullptr);
    RgbaImage expected = source;
    // The count is in pixels, hence the division by 4; passing the byte count would run past both
    // buffers.
    cmsDoTransform(transform, source.pixels.data(), expected.pixels.data(),
                   cmsUInt32Number(source.pixels.size() / 4));
    cmsDeleteTransform(transform);
    // Without this check, a transform that changes nothing would let the test pass without proving
    // anything.
    ASSERT_NE(expected, source);
    const auto result = apply_colour_profile(source, bytes, false);
    EXPECT_TRUE(result.image == expected);
}

TEST(ColourStep, ConcurrentConversionsAgreeWithASingleOne) {
    const Bytes p3 = rgb_profile(kP3Primaries, srgb_curve());
    const RgbaImage source = testing::test_pattern(64, 48, true);
    // Computed before any thread starts, so it is a result without overlap; the threads only read
    // it.
    const RgbaImage expected = apply_colour_profile(source, p3, false).image;
    ASSERT_NE(expected, source);

    // One slot per thread, and the vector keeps its size while they run. Each thread writes only
    // its own slot, so no lock is needed.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t) {
        // The index is captured by value because the loop changes it while threads start.
        // Everything else is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Alternate the steps so transforms, parses and tests overlap across threads.
                if (apply_colour_profile(source, p3, false).image != expected) ++mismatches[t];
                // The same profile takes the keep road here, which parses and classifies but
                // converts nothing. Eight threads of 20 rounds make 160 calls on each road.
                if (!apply_colour_profile(source, p3, true).kept_profile) ++mismatches[t];
            }
        });
    }
    // All threads must have finished before the counters are read, or the reads would race with
    // the writes.
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace morvane::imaging
