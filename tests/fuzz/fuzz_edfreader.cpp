// libFuzzer target for the EDF reading library: every input is a file that the
// library opens in each annotation mode and reads completely. Built and run by
// scripts/fuzz_edf.sh (clang), not by the test suite.

#include "edffilelibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace EdfFileLibrary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("edf", 0);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    auto info = std::make_unique<edf_file_info_struct>();
    std::vector<double> buffer(4096);
    for (int mode = 0; mode <= 2; ++mode) {
        if (openForReading(path, info.get(), mode) != 0)
            continue;
        const int handle = info->handle;
        for (int s = 0; s < info->edfsignals; ++s) {
            seek(handle, s, info->signalparam[s].smp_in_file / 2 - 3, 0);
            while (readPhysicalSamples(handle, s, int(buffer.size()), buffer.data()) > 0) {
            }
            seek(handle, s, -7, 2);
            readPhysicalSamples(handle, s, 100, buffer.data());
        }
        // Every signal of the first one's rate at once, as floats, from within the first record.
        std::vector<int> same;
        for (int s = 0; s < info->edfsignals; ++s) {
            if (info->signalparam[s].smp_in_datarecord == info->signalparam[0].smp_in_datarecord)
                same.push_back(s);
        }
        if (!same.empty()) {
            const std::int64_t n = std::min<std::int64_t>(info->signalparam[0].smp_in_file, 1 << 16);
            std::vector<std::vector<float>> lists(same.size(), std::vector<float>(static_cast<std::size_t>(n)));
            std::vector<float*> out;
            for (std::vector<float>& list : lists)
                out.push_back(list.data());
            readPhysicalSamplesFloat(handle, same.data(), static_cast<int>(same.size()), 1, n - 1, out.data(), true);
        }
        edf_annotation_struct annotation;
        for (int n = 0; annotationAt(handle, n, &annotation) == 0; ++n) {
        }
        closeFile(handle);
    }
    close(fd);
    return 0;
}
