// Throughput of the Unicode routines: whole-text case conversion (two passes over the
// text), UTF-8 to UTF-16 conversion and the table lookups behind single-character maps.
// Each result goes straight to free(), an outside call, so no loop is optimised away.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "text/unicode/unicode.h"

namespace {

std::string sampleText(size_t bytes)
{
    // Latin, Greek, Cyrillic, CJK and an emoji, as mixed texts from cameras and menus are.
    const std::string piece = "Aperture \xCE\xA3\xCE\xA4\xCE\x9F\xCE\xA7\xCE\x9F\xCE\xA3 "
                              "\xD0\x9A\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0 "
                              "\xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x93\xB7 Stra\xC3\x9F" "e ";
    std::string text;
    while (text.size() < bytes)
        text += piece;
    return text;
}

void BM_Utf8StrDown(benchmark::State& state)
{
    const std::string text = sampleText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char* out = utf8StrDown(text.data(), text.size());
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8StrDown)->Arg(64)->Arg(4096);

void BM_Utf8StrUp(benchmark::State& state)
{
    const std::string text = sampleText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char* out = utf8StrUp(text.data(), text.size());
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8StrUp)->Arg(64)->Arg(4096);

void BM_Utf8ToUtf16(benchmark::State& state)
{
    const std::string text = sampleText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        uint16_t* out = utf8ToUtf16(text.data(), text.size(), nullptr, nullptr);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToUtf16)->Arg(4096);

void BM_SingleCharacterMapsOverAllCodePoints(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned int sum = 0;
        for (unsigned int c = 0; c <= 0x10FFFF; ++c)
            sum += unichar_tolower(c) ^ unicharToUpper(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 0x110000);
}
BENCHMARK(BM_SingleCharacterMapsOverAllCodePoints);

} // namespace
