"""Compressed data as a hostile peer makes it: a few bytes that unpack to a great many."""

ZSTD_MAGIC = (0xFD2FB528).to_bytes(4, "little")
# No content size, no checksum, a window of 128 KiB: as large as a block may be.
FRAME_HEADER = bytes([0x00, 0x38])
LARGEST_BLOCK = 128 * 1024
RLE_BLOCK = 1


def zstd_of_repeated(size, byte=0):
    """One zstd frame of `size` times `byte`, in blocks of one repeated byte: some 4 bytes for each 128 KiB."""
    blocks = []
    while True:
        length = min(size, LARGEST_BLOCK)
        size -= length
        header = length << 3 | RLE_BLOCK << 1 | (size == 0)
        blocks.append(header.to_bytes(3, "little") + bytes([byte]))
        if size == 0:
            return ZSTD_MAGIC + FRAME_HEADER + b"".join(blocks)
