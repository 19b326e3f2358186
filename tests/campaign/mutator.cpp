#include "tests/campaign/mutator.h"

#include <algorithm>
#include <cstdio>

#include "tests/campaign/random_source.h"

namespace {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Edge values for a field: those of the systematic part and their neighbours.
uint64_t EdgeValue(const Field& field, RandomSource& random) {
  const uint64_t maximum = FieldMaximum(field);
  switch (random.Below(8)) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return maximum;
    case 3:
      return maximum - 1;
    case 4:
      return field.pastData;
    case 5:
      return field.pastData == 0 ? 0 : field.pastData - 1;
    case 6:
      return field.pastData + 1 + random.Below(16);
    default:
      return random.Next() & maximum;
  }
}

void Cut(Bytes& bytes, size_t length) {
  if (length < bytes.size()) bytes.resize(length);
}

}  // namespace

Mutator::Mutator(std::vector<Sample> samples, uint64_t seed) : m_samples(std::move(samples)), m_seed(seed) {
  for (const Sample& sample : m_samples) {
    std::vector<Systematic> list;
    std::vector<size_t> cuts = sample.boundaries;
    std::sort(cuts.begin(), cuts.end());
    for (size_t cut : cuts) {
      // A cut at the full length would leave the sample undamaged, so it is not listed.
      if (cut < sample.bytes.size()) list.push_back({true, cut, 0});
    }
    for (size_t i = 0; i < sample.fields.size(); ++i) {
      const Field& field = sample.fields[i];
      if (field.kind != FieldKind::kSize && field.kind != FieldKind::kCount) continue;
      // The limit and the removal of duplicates go together: a one-byte size with 300 bytes after
      // it has pastData 301, which becomes 255 and merges with the maximum, leaving 0, 1 and 255.
      std::vector<uint64_t> values = {0, 1, FieldMaximum(field), std::min(field.pastData, FieldMaximum(field))};
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      for (uint64_t value : values) list.push_back({false, i, value});
    }
    m_systematic.push_back(std::move(list));
  }
}

size_t Mutator::SystematicCount() const {
  size_t count = 0;
  for (const auto& list : m_systematic) count += list.size();
  return count;
}

Variant Mutator::Make(uint64_t index) const {
  // Samples take turns: with 3 samples, index 7 is sample 1 in round 2, its third step. A sample
  // with few steps goes over to random damage while others still have steps left.
  const size_t sampleIndex = static_cast<size_t>(index % m_samples.size());
  const uint64_t round = index / m_samples.size();
  const Sample& sample = m_samples[sampleIndex];
  Variant variant{sampleIndex, sample.bytes, sample.name + ":"};
  const auto& systematic = m_systematic[sampleIndex];
  if (round < systematic.size()) {
    const Systematic& step = systematic[round];
    if (step.cut) {
      Cut(variant.bytes, step.where);
      variant.description += " cut at " + std::to_string(step.where);
    } else {
      const Field& field = sample.fields[step.where];
      WriteField(variant.bytes, field, step.value);
      variant.description += " field@" + std::to_string(field.offset) + "=" + Hex(step.value);
    }
    return variant;
  }
  MutateRandomly(sample, index, variant);
  return variant;
}

void Mutator::MutateRandomly(const Sample& sample, uint64_t index, Variant& variant) const {
  // The variant's own index goes into the seed, so its random choices do not depend on which
  // variants were made before it.
  RandomSource random(MixSeed(m_seed, index, sample.bytes.size()));
  // Mostly one change, so that each check sees damage it can name; sometimes several at once.
  const unsigned changes = random.Chance(70) ? 1 : 2 + static_cast<unsigned>(random.Below(3));
  for (unsigned i = 0; i < changes && !variant.bytes.empty(); ++i) {
    // Only the last change may cut, so that earlier changes work on the full length.
    MutateOnce(sample, random, i + 1 == changes, variant);
  }
}

void Mutator::MutateOnce(const Sample& sample, RandomSource& random, bool mayCut, Variant& variant) const {
  Bytes& bytes = variant.bytes;
  // Half of the byte-level damage lands in the structure (fields and the bytes around
  // boundaries), half anywhere, so that large data parts do not swallow it.
  auto position = [&]() -> size_t {
    // The second draw happens only when the first fails: with fields and boundaries present, 50%
    // of positions fall in fields, 15% near boundaries and 35% anywhere.
    if (random.Chance(50) && !sample.fields.empty()) {
      const Field& field = sample.fields[random.Below(sample.fields.size())];
      return std::min(bytes.size() - 1, field.offset + static_cast<size_t>(random.Below(field.width)));
    }
    if (random.Chance(30) && !sample.boundaries.empty()) {
      const size_t boundary = sample.boundaries[random.Below(sample.boundaries.size())];
      // Boundary 100 gives 96 to 103. At boundary 0 the draws 4 to 7 become 0 to 3 and the smaller
      // ones stay, so the unsigned subtraction cannot wrap.
      const size_t near = boundary + static_cast<size_t>(random.Below(8));
      return std::min(bytes.size() - 1, near >= 4 ? near - 4 : near);
    }
    return static_cast<size_t>(random.Below(bytes.size()));
  };
  // Of ten equal draws, three flip a bit, two set a byte, three write a field and two cut; without
  // permission to cut, the last two are not drawn.
  const unsigned kind = static_cast<unsigned>(random.Below(mayCut ? 10 : 8));
  if (kind <= 2) {
    const size_t at = position();
    const unsigned bit = static_cast<unsigned>(random.Below(8));
    bytes[at] ^= static_cast<unsigned char>(1u << bit);
    variant.description += " flip@" + std::to_string(at) + "." + std::to_string(bit);
  } else if (kind <= 4) {
    const size_t at = position();
    const unsigned char value = kind == 3 ? 0x00 : 0xFF;
    bytes[at] = value;
    variant.description += " byte@" + std::to_string(at) + "=" + Hex(value);
  } else if (kind <= 7) {
    if (sample.fields.empty()) return;
    const Field& field = sample.fields[random.Below(sample.fields.size())];
    // WriteField does not check the length, so the field must fit before it is called.
    if (field.offset + field.width > bytes.size()) return;
    const uint64_t value = EdgeValue(field, random);
    WriteField(bytes, field, value);
    variant.description += " field@" + std::to_string(field.offset) + "=" + Hex(value);
  } else {
    // The new length is below the current one, so a cut removes at least one byte and may leave
    // none.
    const size_t length = static_cast<size_t>(random.Below(bytes.size()));
    Cut(bytes, length);
    variant.description += " cut at " + std::to_string(length);
  }
}
