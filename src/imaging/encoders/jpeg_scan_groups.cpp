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
#include <cstdint>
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

}  // namespace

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
