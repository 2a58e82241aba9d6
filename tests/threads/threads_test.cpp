// Readers and the writer on many threads at once: every result must equal the
// single-thread result for the same file. Built once with ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/test_support.h"

namespace {

using dibio_test::Bytes;
using dibio_test::MemFile;

// The defaulted equality compares every field, so a refused read must also repeat its result and
// reason. An entry of tiff stays empty when its write fails or is never tried, so a write that
// fails on one side only counts as a mismatch.
struct Outcome {
    int result = 0;
    int reason = 0;
    Bytes picture;  // the whole block
    Bytes tiff[3];  // the picture written at 1, 5 and 32773
    bool operator==(const Outcome&) const = default;
};

const int kCompressions[3] = {1, 5, 32773};

// Copies as many bytes as GlobalSize reports; the block stays the caller's to free.
Bytes BlockBytes(HGLOBAL block) {
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    Bytes bytes(p, p + GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
}

HGLOBAL CopyBlock(const Bytes& bytes) {
    HGLOBAL block = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

// Format 0 is TIFF, 1 GIF, 3 one GIF frame by number; anything else goes to the PCX reader.
Outcome ReadAndWrite(const Bytes& file_bytes, int format) {
    Outcome outcome;
    MemFile file(file_bytes);
    HGLOBAL picture = nullptr;
    outcome.result = format == 0   ? ReadTIFFile(0, file.fd(), &picture)
                     : format == 1 ? ReadGIFFile(0, file.fd(), &picture)
                     : format == 3 ? ReadGIFFrame(0, file.fd(), 2, &picture)
                                   : ReadPCXFile(nullptr, file.fd(), &picture);
    outcome.reason = DibioLastError();  // each thread's own record
    if (!picture) return outcome;
    outcome.picture = BlockBytes(picture);
    GlobalFree(picture);
    // A picture that came with a result other than 1 is still compared, but not written.
    if (outcome.result != 1) return outcome;
    for (int i = 0; i < 3; ++i) {
        HGLOBAL copy = CopyBlock(outcome.picture);  // the writer may convert its block in place
        MemFile out;
        if (WriteTIFFile(0, out.fd(), copy, kCompressions[i]) == 1) outcome.tiff[i] = out.Contents();
        GlobalFree(copy);
    }
    return outcome;
}

TEST(Threads, ManyThreadsGiveTheSingleThreadResults) {
    struct Job {
        Bytes bytes;
        int format;
        Outcome expected;
    };
    std::vector<Job> jobs;
    const struct {
        const char* folder;
        const char* suffix;
        int format;
    } sources[] = {{"tiff", ".tif", 0}, {"gif", ".gif", 1}, {"pcx", ".pcx", 2}, {"gif/frames", ".gif", 3}};
    for (const auto& source : sources) {
        for (const std::string& path : dibio_test::FixtureFiles(source.folder, source.suffix)) {
            jobs.push_back(Job{dibio_test::ReadFileBytes(path), source.format, {}});
        }
    }
    // An empty list would let the test pass without reading a file.
    ASSERT_FALSE(jobs.empty());
    // The expected outcomes are finished before a thread starts; from then on the jobs are only
    // read, so they need no lock.
    for (Job& job : jobs) job.expected = ReadAndWrite(job.bytes, job.format);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while earlier threads run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                // With 10 jobs, thread 1 in round 0 takes 3, 0, 7, 4 and so on, while thread 0
                // takes 0, 7, 4, 1.
                for (size_t i = 0; i < jobs.size(); ++i) {
                    // Each thread walks the files in its own order.
                    const Job& job = jobs[(i * 7 + static_cast<size_t>(t) * 3 + static_cast<size_t>(round)) % jobs.size()];
                    if (!(ReadAndWrite(job.bytes, job.format) == job.expected)) ++mismatches;
                }
            }
        });
    }
    // The threads use jobs and mismatches by reference, so all must end before the count is read
    // and these locals go.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
