// The saver's own thread under load, for the race build too: downloads handed one after
// the other while the tick thread runs the answers that are ready.
#include "utilities/cimagesaver.h"

#include "support/saverfixture.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// Pictures written into the folder as they arrived and pictures held in memory are saved on
// the saver's thread while this thread, as the tick does, hands more and runs the answers as
// they come: each is answered once, in the order handed, only after its file is there, and
// stored byte for byte under its own name; no staging or hidden file is left.
TEST_F(SaverTest, ManyPicturesSavedWhileTheTickThreadRunsTheAnswersStress)
{
    const std::string s = stack();
    constexpr int kPictures = 64;
    std::vector<std::string> contents;
    std::vector<int> answered;
    std::vector<std::string> missingAtAnswer;
    for (int handed = 0; static_cast<int>(answered.size()) < kPictures;) {
        if (handed < kPictures) {
            const std::string bytes = "picture " + std::to_string(handed) + ": "
                                    + std::string(4096 + handed * 37, char('a' + handed % 26));
            ImageData image = handed % 2 == 0 ? streamedDownload(bytes, s) : memoryDownload(bytes);
            const int index = handed;
            char name[32];
            std::snprintf(name, sizeof name, "/img_%03d.jpg", index + 1);
            const std::string path = s + name;
            image.stored = CCallback<int>([&answered, &missingAtAnswer, index, path](int result) {
                answered.push_back(result == 0 ? index : -1 - index);
                if (readFile(path).empty())
                    missingAtAnswer.push_back(path);
            });
            contents.push_back(bytes);
            host->store->invoke(image, naming("jpg", true));
            ++handed;
        } else {
            ASSERT_TRUE(saver->waitForSaves(std::chrono::seconds(60))) << "the saves stopped";
        }
        saver->processAnswers();
    }

    std::vector<int> inOrder(kPictures);
    for (int i = 0; i < kPictures; ++i)
        inOrder[i] = i;
    EXPECT_EQ(answered, inOrder);
    EXPECT_TRUE(missingAtAnswer.empty()) << missingAtAnswer.front();
    EXPECT_EQ(saver->savesUnderway(), 0u);
    const std::vector<std::string> entries = entriesOf(s);
    ASSERT_EQ(entries.size(), size_t(kPictures)) << "a staging or hidden file was left";
    for (int i = 0; i < kPictures; ++i)
        EXPECT_EQ(readFile(s + "/" + entries[i]), contents[i]) << entries[i];
}
