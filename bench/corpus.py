"""The benchmark corpus: real Windows executables in two neighbouring versions, and generated
game-like data (a large asset file, a tree of files), all made deterministically in the cache."""

import json
import os
import random
import shutil
import subprocess
import tarfile

SEED = 12
GENERATOR_VERSION = 2  # raise when the generated data changes, so that caches are made anew

ASSET_CHUNKS_BYTES = 256 * 1024 * 1024
TREE_FILES = 400
TREE_CHANGED_SHARE = 0.10

# (name, npm package, old version, new version, file inside the package)
NPM_PAIRS = [
    ("esbuild.exe", "@esbuild/win32-ia32", "0.25.11", "0.25.12", "package/esbuild.exe"),
    ("rollup.node", "@rollup/rollup-win32-ia32-msvc", "4.52.4", "4.52.5",
     "package/rollup.win32-ia32-msvc.node"),
]

WORDS = ("the of and a to in is you that it he was for on are as with his they at be this have "
         "from or one had by word but not what all were we when your can said there use an each "
         "which she do how their if will up other about out many then them these so some her "
         "would make like him into time has look two more write go see number no way could "
         "people my than first water been call who oil its now find long down day did get come "
         "made may part sword shield potion quest dragon castle village forest dungeon gold").split()


class Pair:
    """One old and one new form of a file."""

    def __init__(self, name, old, new):
        self.name = name
        self.old = old
        self.new = new

    def sizes(self):
        return os.path.getsize(self.old), os.path.getsize(self.new)


class Corpus:
    def __init__(self, cache):
        self.cache = cache
        self.root = os.path.join(cache, "corpus")
        self.pairs = []        # file pairs for the difference questions
        self.asset = None      # the large generated pair
        self.tree_old = os.path.join(self.root, "tree", "old")
        self.tree_new = os.path.join(self.root, "tree", "new")

    def prepare(self, log, with_asset=True):
        os.makedirs(self.root, exist_ok=True)
        for name, package, old_version, new_version, member in NPM_PAIRS:
            old = self._npm_file(package, old_version, member, log)
            new = self._npm_file(package, new_version, member, log)
            self.pairs.append(Pair(f"{name} {old_version} -> {new_version}", old, new))
        if with_asset:
            self.asset = self._asset(log)
            self.pairs.append(self.asset)
        self._tree(log)

    # --- npm ---------------------------------------------------------------------------------

    def _npm_file(self, package, version, member, log):
        folder = os.path.join(self.root, "npm", package.replace("/", "_").lstrip("@") + "-" + version)
        target = os.path.join(folder, os.path.basename(member))
        if os.path.exists(target):
            return target
        os.makedirs(folder, exist_ok=True)
        log(f"fetching {package}@{version} with npm pack")
        out = subprocess.run(["npm", "pack", "--json", f"{package}@{version}", "--pack-destination", folder],
                             check=True, capture_output=True, text=True).stdout
        tgz = os.path.join(folder, json.loads(out)[0]["filename"])
        with tarfile.open(tgz) as archive:
            source = archive.extractfile(member)
            with open(target + ".part", "wb") as sink:
                shutil.copyfileobj(source, sink)
        os.replace(target + ".part", target)
        os.remove(tgz)
        return target

    # --- generated data ----------------------------------------------------------------------

    def _stamp_ok(self, folder, what):
        try:
            with open(os.path.join(folder, "stamp")) as f:
                return f.read() == f"{what} seed={SEED} version={GENERATOR_VERSION}"
        except OSError:
            return False

    def _write_stamp(self, folder, what):
        with open(os.path.join(folder, "stamp"), "w") as f:
            f.write(f"{what} seed={SEED} version={GENERATOR_VERSION}")

    def _asset(self, log):
        folder = os.path.join(self.root, "asset")
        pair = Pair("assets.pak (generated)", os.path.join(folder, "old", "assets.pak"),
                    os.path.join(folder, "new", "assets.pak"))
        if self._stamp_ok(folder, "asset"):
            return pair
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        log("generating the asset file")
        rnd = random.Random(SEED)
        chunks = []
        total = 0
        while total < ASSET_CHUNKS_BYTES:
            size = min(int(2 ** rnd.uniform(12, 22)), ASSET_CHUNKS_BYTES - total)
            chunks.append(game_data(rnd, size))
            total += size
        write_pieces(pair.old, chunks)
        write_pieces(pair.new, new_version(rnd, chunks, edit_share=0.25))
        self._write_stamp(folder, "asset")
        return pair

    def _tree(self, log):
        folder = os.path.join(self.root, "tree")
        if self._stamp_ok(folder, "tree"):
            return
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        log("generating the file tree")
        rnd = random.Random(SEED + 1)
        folders = ["", "data", "data/maps", "data/maps/town", "sound", "sound/music", "movies",
                   "textures", "textures/ui", "scripts", "locale"]
        names = set()
        while len(names) < TREE_FILES:
            base = f"{rnd.choice(folders)}/{rnd.choice(WORDS)}_{rnd.randrange(1000):03d}.{rnd.choice(['dat', 'pak', 'tex', 'ogg', 'lua', 'txt', 'bin'])}"
            names.add(base.lstrip("/"))
        names = sorted(names)
        changed = set(rnd.sample(names, int(len(names) * TREE_CHANGED_SHARE)))
        for name in names:
            size = int(2 ** rnd.uniform(8, 22))
            chunks = [game_data(rnd, size)]
            write_pieces(os.path.join(self.tree_old, name), chunks)
            if name in changed:
                pieces = split_chunks(rnd, chunks)
                edited = new_version(rnd, pieces, edit_share=0.5)
                while b"".join(edited) == chunks[0]:
                    edited = new_version(rnd, pieces, edit_share=1.0)
                write_pieces(os.path.join(self.tree_new, name), edited)
            else:
                write_pieces(os.path.join(self.tree_new, name), chunks)
        self._write_stamp(folder, "tree")

    def tree_files(self, which):
        top = self.tree_old if which == "old" else self.tree_new
        found = []
        for folder, _, files in os.walk(top):
            for f in files:
                found.append(os.path.relpath(os.path.join(folder, f), top))
        return sorted(found)


def game_data(rnd, size):
    """One chunk of one kind: compressed media (random), tables (low entropy), text, or padding."""
    kind = rnd.choices(["media", "table", "text", "padding"], weights=[45, 35, 15, 5])[0]
    if kind == "media":
        return rnd.randbytes(size)
    if kind == "table":
        symbols = rnd.randrange(4, 48)
        alphabet = bytes(rnd.randrange(256) for _ in range(symbols))
        table = bytes(alphabet[i % symbols] for i in range(256))
        record = rnd.randbytes(rnd.randrange(8, 64)).translate(table)
        # Records that repeat with some fields varying, as in level and item tables.
        varied = bytearray((record * (size // len(record) + 1))[:size])
        noise = rnd.randbytes(size // 4).translate(table)
        step = len(record)
        for k in range(0, size - 4, step):
            j = (k // step) % (len(noise) - 4)
            varied[k:k + 4] = noise[j:j + 4]
        return bytes(varied)
    if kind == "text":
        return (" ".join(rnd.choices(WORDS, k=size // 3 + 1)).encode())[:size]
    return bytes(size)


def mixed_data(rnd, size):
    """size bytes of pieces of every kind, 4 KiB to 1 MiB each, as in an archive of assets."""
    pieces = []
    left = size
    while left > 0:
        piece = min(int(2 ** rnd.uniform(12, 20)), left)
        pieces.append(game_data(rnd, piece))
        left -= piece
    return b"".join(pieces)


def split_chunks(rnd, chunks):
    """Cuts chunks into pieces of 4 KiB to 256 KiB, so that a single file can be edited in places."""
    pieces = []
    for chunk in chunks:
        at = 0
        while at < len(chunk):
            size = int(2 ** rnd.uniform(12, 18))
            pieces.append(chunk[at:at + size])
            at += size
    return pieces


def new_version(rnd, chunks, edit_share):
    """The next version of a file made of chunks: some chunks removed, some inserted, some moved
    elsewhere, and a share of them changed here and there."""
    out = []
    moved = []
    for chunk in chunks:
        roll = rnd.random()
        if roll < 0.03:
            continue  # removed
        if roll < 0.06:
            out.append(game_data(rnd, int(2 ** rnd.uniform(10, 18))))  # inserted
        if roll < 0.09 and len(out) > 2:
            moved.append(chunk)
            continue
        if rnd.random() < edit_share:
            chunk = changed_here_and_there(rnd, chunk)
        out.append(chunk)
    for chunk in moved:
        out.insert(rnd.randrange(len(out) + 1), chunk)
    return out


def changed_here_and_there(rnd, chunk):
    data = bytearray(chunk)
    if not data:
        return chunk
    for _ in range(rnd.randrange(1, 2 + len(data) // 16384)):
        at = rnd.randrange(len(data))
        roll = rnd.random()
        if roll < 0.5:
            data[at:at + rnd.randrange(1, 16)] = rnd.randbytes(rnd.randrange(1, 16))  # same or other length
        elif roll < 0.8:
            data[at:at] = rnd.randbytes(rnd.randrange(16, 2048))  # a small block inserted
        else:
            del data[at:at + rnd.randrange(16, 2048)]  # a small block removed
    return bytes(data)


def write_pieces(path, pieces):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".part", "wb") as f:
        for piece in pieces:
            f.write(piece)
    os.replace(path + ".part", path)
