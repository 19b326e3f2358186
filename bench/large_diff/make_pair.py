"""Writes a generated pair: OLD of random bytes, NEW the same with 10,000,000 random bytes
inserted in the middle and ten 64-byte runs changed elsewhere, all from one seed.
usage: make_pair.py SIZE_BYTES SEED OLD NEW"""

import random
import sys

INSERTED = 10_000_000
CHANGES = 10
CHANGE_BYTES = 64
PIECE = 64 << 20


def write_random(out, rnd, size):
    while size > 0:
        n = min(size, PIECE)
        out.write(rnd.randbytes(n))
        size -= n


def main():
    size, seed, old_path, new_path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    rnd = random.Random(seed)
    with open(old_path, "wb") as old:
        write_random(old, rnd, size)
    middle = size // 2
    changes = sorted(rnd.randrange(0, size - CHANGE_BYTES) for _ in range(CHANGES))
    with open(old_path, "rb") as old, open(new_path, "wb") as new:
        at = 0
        for cut in changes + [size]:
            if at < middle <= cut:
                new.write(old.read(middle - at))
                write_random(new, rnd, INSERTED)
                at = middle
            cut = max(cut, at)  # a change that overlaps the one before starts after it
            new.write(old.read(cut - at))
            at = cut
            if cut < size:
                old.seek(CHANGE_BYTES, 1)
                new.write(rnd.randbytes(CHANGE_BYTES))
                at += CHANGE_BYTES


if __name__ == "__main__":
    main()
