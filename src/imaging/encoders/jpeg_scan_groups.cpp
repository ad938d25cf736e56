// The coefficients come from a baseline file read back (exact: a baseline scan's entropy coding is
// lossless). Each compressor gets libjpeg's standard script cut down to its own scans plus the
// scans libjpeg's script check insists on before them (the DC scans before any AC scan, a first
// scan before a refinement of the same coefficients); those fillers are coded and thrown away.
// libjpeg reports errors by longjmp: every setjmp sits in a small function whose locals are
// trivially destructible, and the library objects are owned outside it.
#include "imaging/encoders/jpeg_scan_groups.hpp"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <utility>

#include <jpeglib.h>

#include "imaging/codecs/jpeg_errors.hpp"
#include "imaging/encoders/jpeg_compressor.hpp"
#include "imaging/helpers/parallel_parts.hpp"

namespace morvane::imaging::encoders {
namespace {

struct Decoder {
    jpeg_decompress_struct cinfo{};
    codecs::JpegErrorManager err{};
    Decoder() {
        cinfo.err = codecs::install_jpeg_errors(err);
        jpeg_create_decompress(&cinfo);
    }
    ~Decoder() { jpeg_destroy_decompress(&cinfo); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

using Coder = JpegCompressor;

bool read_coefficients(Decoder& d, std::span<const uint8_t> bytes, jvirt_barray_ptr*& coefficients) {
    if (setjmp(d.err.jump)) return false;
    jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d.cinfo, TRUE);
    coefficients = jpeg_read_coefficients(&d.cinfo);
    return coefficients != nullptr;
}

// Leaves libjpeg's standard progressive script for the decoder's components in c.
bool make_standard_script(Decoder& d, Coder& c) {
    if (setjmp(c.err.jump)) return false;
    jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo);
    jpeg_simple_progression(&c.cinfo);
    return true;
}

bool code_group(Coder& c, Decoder& d, jvirt_barray_ptr* coefficients, const jpeg_scan_info* script,
                int scan_count, std::span<const JpegMarker> markers) {
    if (setjmp(c.err.jump)) return false;
    jpeg_mem_dest(&c.cinfo, &c.out, &c.out_size);
    jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo);  // resets the script and the optimisation
    c.cinfo.optimize_coding = TRUE;
    c.cinfo.scan_info = script;
    c.cinfo.num_scans = scan_count;
    jpeg_write_coefficients(&c.cinfo, coefficients);
    for (const JpegMarker& marker : markers)
        jpeg_write_marker(&c.cinfo, marker.code, marker.data.data(), static_cast<unsigned int>(marker.data.size()));
    jpeg_finish_compress(&c.cinfo);
    return true;
}

bool is_dc_first(const jpeg_scan_info& s) { return s.Ss == 0 && s.Ah == 0; }

struct Group {
    std::vector<jpeg_scan_info> script;
    std::vector<int> kept;  // per scan of `script`: its index in the standard script, or -1 for a filler
};

// Which compressor codes each scan: the DC first scans and the first component's first AC scans
// go together, each refinement of the first component (the costliest scans) alone, everything else
// (the other components, DC refinements) in one more.
std::vector<int> group_of_scans(std::span<const jpeg_scan_info> script) {
    std::vector<int> group(script.size());
    int next = 1;
    std::vector<size_t> rest;
    for (size_t i = 0; i < script.size(); ++i) {
        const jpeg_scan_info& s = script[i];
        const bool first_component_ac = s.Ss > 0 && s.comps_in_scan == 1 && s.component_index[0] == 0;
        if (is_dc_first(s) || (first_component_ac && s.Ah == 0)) group[i] = 0;
        else if (first_component_ac) group[i] = next++;
        else rest.push_back(i);
    }
    for (const size_t i : rest) group[i] = next;
    return group;
}

// Each group's script: every DC first scan of the standard script, then the group's other scans in
// order, each preceded by a filler first scan where it refines coefficients the group has not sent.
// Nothing when a scan's prerequisites cannot be met that way (a script libjpeg would not make).
std::optional<std::vector<Group>> plan_groups(std::span<const jpeg_scan_info> script, int components) {
    if (components < 1 || components > MAX_COMPONENTS) return std::nullopt;
    const std::vector<int> group_of = group_of_scans(script);
    const int groups = group_of.empty() ? 0 : *std::max_element(group_of.begin(), group_of.end()) + 1;
    std::vector<Group> plan;
    for (int g = 0; g < groups; ++g) {
        Group group;
        // The coefficient bit each component's coefficients were last sent down to; -1: not yet.
        std::array<std::array<int, DCTSIZE2>, MAX_COMPONENTS> sent;
        for (auto& row : sent) row.fill(-1);
        const auto add = [&](const jpeg_scan_info& s, int kept) {
            for (int c = 0; c < s.comps_in_scan; ++c)
                for (int k = s.Ss; k <= s.Se; ++k) sent[s.component_index[c]][k] = s.Al;
            group.script.push_back(s);
            group.kept.push_back(kept);
        };
        for (size_t i = 0; i < script.size(); ++i)
            if (is_dc_first(script[i])) add(script[i], group_of[i] == g ? int(i) : -1);
        bool any = false;
        for (size_t i = 0; i < script.size(); ++i) {
            if (group_of[i] != g) continue;
            any = true;
            const jpeg_scan_info& s = script[i];
            if (is_dc_first(s)) continue;
            if (s.comps_in_scan < 1 || s.comps_in_scan > MAX_COMPS_IN_SCAN) return std::nullopt;
            for (int c = 0; c < s.comps_in_scan; ++c) {
                const int ci = s.component_index[c];
                if (ci < 0 || ci >= components || sent[ci][0] < 0) return std::nullopt;
            }
            if (s.Ss == 0) {  // DC refinement: the DC first scans brought every DC down to Ah or not
                for (int c = 0; c < s.comps_in_scan; ++c)
                    if (sent[s.component_index[c]][0] != s.Ah) return std::nullopt;
            } else {
                const int ci = s.component_index[0];
                const int want = s.Ah == 0 ? -1 : s.Ah;
                bool ready = true, untouched = true;
                for (int k = s.Ss; k <= s.Se; ++k) {
                    ready = ready && sent[ci][k] == want;
                    untouched = untouched && sent[ci][k] == -1;
                }
                if (!ready) {
                    if (!untouched || s.Ah == 0) return std::nullopt;
                    jpeg_scan_info filler = s;
                    filler.Ah = 0;
                    filler.Al = s.Ah;
                    add(filler, -1);
                }
            }
            add(s, int(i));
        }
        if (any) plan.push_back(std::move(group));
    }
    return plan;
}

// Where a file's header ends (after its frame header) and where each scan's bytes lie: a scan's
// bytes run from the end of the one before (its tables come first) to the end of its entropy data.
struct Layout {
    size_t header_end = 0;
    std::vector<std::pair<size_t, size_t>> scans;
};

bool is_frame_header(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

std::optional<Layout> scan_layout(std::span<const uint8_t> file) {
    const size_t n = file.size();
    if (n < 4 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
    Layout layout;
    size_t pos = 2, unit_start = 0;
    while (pos + 2 <= n) {
        if (file[pos] != 0xFF) return std::nullopt;
        const uint8_t marker = file[pos + 1];
        if (marker == 0xD9) {
            if (pos + 2 != n || layout.header_end == 0) return std::nullopt;
            return layout;
        }
        if (pos + 4 > n) return std::nullopt;
        const size_t length = (size_t{file[pos + 2]} << 8) | file[pos + 3];
        if (length < 2 || pos + 2 + length > n) return std::nullopt;
        pos += 2 + length;
        if (is_frame_header(marker)) {
            if (layout.header_end != 0) return std::nullopt;
            layout.header_end = unit_start = pos;
        } else if (marker == 0xDA) {
            if (layout.header_end == 0) return std::nullopt;
            // Entropy-coded data ends at the first marker that is neither a stuffed 0xFF nor a restart.
            while (pos + 1 < n && !(file[pos] == 0xFF && file[pos + 1] != 0x00 && (file[pos + 1] & 0xF8) != 0xD0))
                ++pos;
            layout.scans.emplace_back(unit_start, pos);
            unit_start = pos;
        }
    }
    return std::nullopt;
}

// Where a baseline band's entropy-coded data lies, and what its frame header says.
struct BandLayout {
    size_t frame_at = 0;  // the SOF marker
    size_t scan_at = 0;   // the SOS marker
    size_t data_at = 0;   // the first byte after the SOS segment; the data runs to the EOI
    uint32_t width = 0, height = 0;
    uint32_t mcu_width = 0, mcu_height = 0;
};

std::optional<BandLayout> band_layout(std::span<const uint8_t> file) {
    const size_t n = file.size();
    if (n < 6 || file[0] != 0xFF || file[1] != 0xD8 || file[n - 2] != 0xFF || file[n - 1] != 0xD9) return std::nullopt;
    BandLayout layout;
    size_t pos = 2;
    while (pos + 4 <= n && file[pos] == 0xFF) {
        const uint8_t marker = file[pos + 1];
        const size_t length = (size_t{file[pos + 2]} << 8) | file[pos + 3];
        if (length < 2 || pos + 2 + length > n) return std::nullopt;
        if (marker == 0xC0 || marker == 0xC1) {  // baseline or extended sequential frame
            const uint8_t* f = file.data() + pos + 4;
            if (length < 8) return std::nullopt;
            const size_t components = f[5];
            if (components < 1 || length < 8 + 3 * components) return std::nullopt;
            uint32_t max_h = 1, max_v = 1;
            for (size_t c = 0; c < components; ++c) {
                max_h = std::max<uint32_t>(max_h, f[7 + 3 * c] >> 4);
                max_v = std::max<uint32_t>(max_v, f[7 + 3 * c] & 15);
            }
            layout.frame_at = pos;
            layout.height = (uint32_t{f[1]} << 8) | f[2];
            layout.width = (uint32_t{f[3]} << 8) | f[4];
            layout.mcu_width = 8 * max_h;
            layout.mcu_height = 8 * max_v;
        } else if (marker == 0xDA) {
            if (layout.frame_at == 0) return std::nullopt;
            layout.scan_at = pos;
            layout.data_at = pos + 2 + length;
            return layout;
        } else if (marker == 0xDD || (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC)) {
            return std::nullopt;  // a restart interval or another kind of frame: not our bands
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<uint8_t>> join_baseline_bands(std::span<const std::vector<uint8_t>> bands,
                                                        uint32_t height) {
    if (bands.empty() || height == 0 || height > 65535) return std::nullopt;
    std::vector<BandLayout> layouts;
    uint64_t rows = 0;
    for (const auto& band : bands) {
        auto layout = band_layout(band);
        if (!layout) return std::nullopt;
        layouts.push_back(*layout);
        rows += layout->height;
    }
    const BandLayout& first = layouts.front();
    if (rows != height) return std::nullopt;
    for (size_t b = 1; b < layouts.size(); ++b) {
        const bool last = b + 1 == layouts.size();
        if (layouts[b].width != first.width || layouts[b].mcu_width != first.mcu_width ||
            layouts[b].mcu_height != first.mcu_height || (!last && layouts[b].height != first.height) ||
            layouts[b].height > first.height)
            return std::nullopt;
    }
    if (bands.size() == 1) return bands.front();
    if (first.height % first.mcu_height != 0) return std::nullopt;
    const uint64_t interval =
        uint64_t{first.height / first.mcu_height} * ((first.width + first.mcu_width - 1) / first.mcu_width);
    if (interval == 0 || interval > 65535) return std::nullopt;

    const std::vector<uint8_t>& head = bands.front();
    size_t total = first.scan_at + 6 + (head.size() - 2 - first.scan_at) + 2;
    for (size_t b = 1; b < bands.size(); ++b) total += 2 + bands[b].size() - 2 - layouts[b].data_at;
    std::vector<uint8_t> file;
    file.reserve(total);
    file.insert(file.end(), head.begin(), head.begin() + std::ptrdiff_t(first.scan_at));
    file[first.frame_at + 5] = uint8_t(height >> 8);  // the frame's height: the whole picture
    file[first.frame_at + 6] = uint8_t(height);
    const uint8_t restart[] = {0xFF, 0xDD, 0x00, 0x04, uint8_t(interval >> 8), uint8_t(interval)};
    file.insert(file.end(), std::begin(restart), std::end(restart));
    file.insert(file.end(), head.begin() + std::ptrdiff_t(first.scan_at), head.end() - 2);
    for (size_t b = 1; b < bands.size(); ++b) {
        file.push_back(0xFF);
        file.push_back(uint8_t(0xD0 + (b - 1) % 8));
        file.insert(file.end(), bands[b].begin() + std::ptrdiff_t(layouts[b].data_at), bands[b].end() - 2);
    }
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}

std::optional<std::vector<uint8_t>> progressive_from_baseline(std::span<const uint8_t> baseline,
                                                              std::span<const JpegMarker> markers, size_t threads) {
    Decoder d;
    jvirt_barray_ptr* coefficients = nullptr;
    if (!read_coefficients(d, baseline, coefficients)) return std::nullopt;

    std::vector<jpeg_scan_info> script;
    {
        Coder c;
        if (!make_standard_script(d, c) || c.cinfo.scan_info == nullptr || c.cinfo.num_scans <= 0) return std::nullopt;
        script.assign(c.cinfo.scan_info, c.cinfo.scan_info + c.cinfo.num_scans);
    }
    const auto plan = plan_groups(script, d.cinfo.num_components);
    if (!plan || plan->empty()) return std::nullopt;

    // The coefficient arrays are wholly in memory and only read from here on, so the compressors
    // share them (libjpeg's access to a fully read array changes nothing in it).
    std::vector<Coder> coders(plan->size());
    std::vector<char> coded(plan->size(), 0);
    run_in_parts(plan->size(), std::max<size_t>(threads, 1), 1, [&](size_t begin, size_t end) {
        for (size_t g = begin; g < end; ++g) {
            const Group& group = (*plan)[g];
            coded[g] = code_group(coders[g], d, coefficients, group.script.data(), int(group.script.size()),
                                  g == 0 ? markers : std::span<const JpegMarker>()) ? 1 : 0;
        }
    });

    std::vector<Layout> layouts;
    std::vector<std::pair<size_t, size_t>> where(script.size(), {SIZE_MAX, 0});  // group, scan within it
    for (size_t g = 0; g < plan->size(); ++g) {
        if (!coded[g]) return std::nullopt;
        auto layout = scan_layout({coders[g].out, coders[g].out_size});
        const Group& group = (*plan)[g];
        if (!layout || layout->scans.size() != group.script.size()) return std::nullopt;
        for (size_t k = 0; k < group.kept.size(); ++k)
            if (group.kept[k] >= 0) where[size_t(group.kept[k])] = {g, k};
        layouts.push_back(std::move(*layout));
    }

    std::vector<uint8_t> file;
    size_t total = layouts[0].header_end + 2;
    for (const auto& [g, k] : where) {
        if (g == SIZE_MAX) return std::nullopt;
        total += layouts[g].scans[k].second - layouts[g].scans[k].first;
    }
    file.reserve(total);
    file.insert(file.end(), coders[0].out, coders[0].out + layouts[0].header_end);
    for (const auto& [g, k] : where) {
        const auto [from, to] = layouts[g].scans[k];
        file.insert(file.end(), coders[g].out + from, coders[g].out + to);
    }
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}

}  // namespace morvane::imaging::encoders
