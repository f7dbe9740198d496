#include <gmock/gmock.h>
#include <sys/resource.h>

#include <random>

#include "pavrinel-fec/reassembler.h"
#include "pavrinel-fec/reed_solomon.h"
#include "rt/text.h"
#include "vadro_common/crypto.h"

namespace fec {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using vadro_common::crypto::random_bytes;
using Events = std::vector<Event>;

/// Takes every frame as sealed by the host, as it is.
const Opener anyone = [](FrameNumber, ByteView sealed) { return Bytes(sealed); };

Events push_all(Reassembler& reassembler, std::span<const Bytes> datagrams) {
    Events all;
    for (const auto& datagram : datagrams) {
        std::ranges::move(reassembler.push(datagram, anyone), std::back_inserter(all));
    }
    return all;
}

/// Two data shards and one parity shard.
std::vector<Bytes> small_frame(FrameNumber number) {
    return cut_frame(number, "frame", {.shard_size = 3, .parity_percent = 20});
}

Event whole(FrameNumber number) {
    return Assembled{.number = number, .bytes = "frame"};
}

/// The code as other implementations build it, sharing no arithmetic with ours.
class Textbook {
public:
    using Matrix = std::vector<std::vector<std::uint8_t>>;

    static std::uint8_t times(unsigned a, unsigned b) {
        unsigned product = 0;
        for (; b != 0; b >>= 1, a = (a << 1) ^ ((a & 0x80) != 0 ? 0x11D : 0)) product ^= (b & 1) != 0 ? a : 0;
        return static_cast<std::uint8_t>(product);
    }

    /// A Vandermonde matrix, with column operations until its top square is the identity.
    static Matrix encoding_matrix(std::size_t data, std::size_t parity) {
        Matrix rows(data + parity, std::vector<std::uint8_t>(data, 1));
        for (unsigned r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 1; c < data; ++c) rows[r][c] = times(rows[r][c - 1], r);
        }
        for (std::size_t pivot = 0; pivot < data; ++pivot) {
            unsigned inverse = 1;
            while (times(rows[pivot][pivot], inverse) != 1) ++inverse;
            for (auto& row : rows) row[pivot] = times(row[pivot], inverse);
            for (std::size_t c = 0; c < data; ++c) {
                const auto factor = c == pivot ? 0 : rows[pivot][c];
                for (auto& row : rows) row[c] ^= times(row[pivot], factor);
            }
        }
        return rows;
    }
};

TEST(ErasureCode, ParityIsThatOfTheSystematicVandermondeMatrix) {
    for (const std::size_t data : {1, 2, 7, 30, 170}) {
        // Shard i is all zeros but for a 1 at position i, so each parity shard spells out its row of the matrix.
        Bytes identity(data * data, '\0');
        for (std::size_t i = 0; i < data; ++i) identity[i * data + i] = 1;
        const auto shards = cut_frame(0, identity, {.shard_size = std::uint16_t(data), .parity_percent = 50});

        const auto matrix = Textbook::encoding_matrix(data, (data + 1) / 2);
        ASSERT_EQ(shards.size(), matrix.size());
        for (std::size_t row = 0; row < matrix.size(); ++row) {
            ASSERT_EQ(rt::to_hex(parse_shard(shards[row])->payload), rt::to_hex(rt::byte_view(matrix[row]))) << data;
        }
    }
}

TEST(ErasureCode, EveryLossWithinTheParityIsRebuiltAndNoneBeyond) {
    const Bytes frame = random_bytes(8 * 70 - 5);
    const auto shards = cut_frame(3, frame, {.shard_size = 70, .parity_percent = 50});
    ASSERT_EQ(shards.size(), 12);
    for (unsigned lost = 0; lost < 1U << shards.size(); ++lost) {
        std::vector<Bytes> arrived;
        for (std::size_t i = 0; i < shards.size(); ++i) {
            if ((lost >> i & 1) == 0) arrived.push_back(shards[i]);
        }
        Reassembler reassembler;
        const auto expected = std::popcount(lost) <= 4 ? Events{Assembled{3, frame}} : Events{};
        ASSERT_TRUE(push_all(reassembler, arrived) == expected) << lost;
    }
}

TEST(ErasureCode, FramesOfSeveralGroupsSurviveLossAndDisorder) {
    std::mt19937 dice(1);
    for (const std::size_t size : {1, 1080, 1081, 212 * 1080, 212 * 1080 + 1, 1'000'000}) {
        const Bytes frame = random_bytes(size);
        auto shards = cut_frame(9, frame, {.shard_size = 1080, .parity_percent = 20});
        std::ranges::shuffle(shards, dice);
        std::map<int, int> lost_of_group;
        std::erase_if(shards, [&](const Bytes& shard) {
            const auto header = parse_shard(shard)->header;
            return lost_of_group[header.group]++ < header.parity_count;
        });
        EXPECT_EQ(shards.size(), (size + 1079) / 1080);

        Reassembler reassembler;
        EXPECT_TRUE(push_all(reassembler, shards) == Events{Assembled(9, frame)}) << size;
    }
}

TEST(Shards, HaveTheLayoutOfTheWire) {
    // 213 data shards are one too many for a group at 20 %, and split into 107 and 106 with 22 parity shards each.
    const auto shards = cut_frame(0x01020304, Bytes(425, 'a'), {.shard_size = 2, .parity_percent = 20});
    ASSERT_EQ(shards.size(), 107 + 22 + 106 + 22);
    EXPECT_EQ(rt::to_hex(shards[0]), "01020304000001a9000000000002006b160000026161");
    EXPECT_EQ(rt::to_hex(shards[107 + 22 + 105]), "01020304000001a9000000d60102696a160000026100");

    EXPECT_EQ(cut_frame(0, Bytes(255 * 212, 'a'), {.shard_size = 1, .parity_percent = 20}).size(), 255 * 255);
    EXPECT_THAT(cut_frame(0, Bytes(255 * 212 + 1, 'a'), {.shard_size = 1, .parity_percent = 20}), IsEmpty());
}

TEST(Shards, ThatContradictThemselvesAreRefused) {
    const Bytes sound = small_frame(0)[2];
    ASSERT_TRUE(parse_shard(sound));
    const std::pair<int, int> damages[] = {{12, 1}, {13, 0}, {14, 3}, {15, 0}, {16, 254}, {19, 4}, {19, 0}, {18, 1}};
    for (const auto& [position, value] : damages) {
        Bytes damaged = sound;
        damaged[position] = static_cast<char>(value);
        EXPECT_FALSE(parse_shard(damaged)) << position;
    }
    for (std::size_t size = 0; size < sound.size(); ++size) EXPECT_FALSE(parse_shard(sound.substr(0, size)));
}

TEST(Reassembler, GivesUpEarlierFramesWhenALaterOneIsCompleteEvenAcrossTheWrap) {
    for (const FrameNumber first : {10U, 0xFFFF'FFFEU}) {
        Reassembler reassembler;
        EXPECT_THAT(push_all(reassembler, small_frame(first)), ElementsAre(whole(first)));
        EXPECT_THAT(reassembler.push(small_frame(first + 1)[0], anyone), IsEmpty());
        EXPECT_THAT(reassembler.push(small_frame(first + 3)[0], anyone), IsEmpty());
        EXPECT_THAT(push_all(reassembler, small_frame(first + 2)), ElementsAre(Lost(first + 1, 1), whole(first + 2)));
        EXPECT_THAT(push_all(reassembler, small_frame(first + 1)), IsEmpty());
        EXPECT_THAT(reassembler.push(small_frame(first + 3)[2], anyone), ElementsAre(whole(first + 3)));
    }
}

TEST(Reassembler, HoldsEightIncompleteFrames) {
    Reassembler reassembler;
    for (FrameNumber number = 0; number < 16; number += 2)
        ASSERT_THAT(reassembler.push(small_frame(number)[0], anyone), IsEmpty());
    EXPECT_THAT(reassembler.push(small_frame(16)[0], anyone), ElementsAre(Lost(0, 1)));
    EXPECT_THAT(reassembler.push(small_frame(2)[1], anyone), ElementsAre(Lost(1, 1), whole(2)));
}

TEST(Reassembler, IgnoresRepeatsAndShardsAtOddsWithTheirFrame) {
    Reassembler reassembler;
    const auto shards = small_frame(0);
    const std::vector<Bytes> useless{
        shards[0],
        shards[0],
        cut_frame(0, "longer", {.shard_size = 3, .parity_percent = 20})[1],
        cut_frame(0, "other", {.shard_size = 3, .parity_percent = 100})[1],
        cut_frame(0, "wider", {.shard_size = 4, .parity_percent = 20})[2],
    };
    EXPECT_THAT(push_all(reassembler, useless), IsEmpty());
    EXPECT_THAT(reassembler.push(shards[1], anyone), ElementsAre(whole(0)));
}

TEST(Reassembler, AllocatesNothingOnTheWordOfAForgedShard) {
    Reassembler reassembler;
    const ShardHeader forged{.frame = 4, .frame_length = 0xFFFF'FFFF, .group_count = 1, .data_count = 1};
    EXPECT_THAT(reassembler.push(write_shard(forged, "x", 1), anyone), IsEmpty());
    EXPECT_THAT(push_all(reassembler, small_frame(5)), ElementsAre(whole(5)));

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 1024 * 1024) << "KiB";
}

}  // namespace
}  // namespace fec
