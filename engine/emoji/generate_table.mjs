// Writes the engine's emoji table as a C++ source (see
// engine/src/inlines/emoji_table.h) from the gemoji package pinned here.
//
//   node generate_table.mjs OUTPUT.cpp
//
// Rows: every gemoji name of 1 to 31 bytes with its glyph, plus the few
// names that have only an image, sorted by the bytes of the name. A second
// list orders the rows with a glyph by that glyph, the longest name first.
import {gemoji} from 'gemoji'
import {renameSync, writeFileSync} from 'node:fs'

const output = process.argv[2]
if (!output) {
  console.error('usage: node generate_table.mjs OUTPUT.cpp')
  process.exit(2)
}

// Names that stand for pictures with no Unicode character.
const imageBase = 'https://github.githubassets.com/images/icons/emoji/'
const imageOnly = [
  'bowtie', 'feelsgood', 'finnadie', 'goberserk', 'godmode', 'hurtrealbad',
  'neckbeard', 'octocat', 'rage1', 'rage2', 'rage3', 'rage4', 'suspect',
  'trollface'
]

const byteCompare = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))

const rows = []
const seen = new Set()
const add = (name, glyph, image) => {
  const length = Buffer.byteLength(name)
  if (length < 1 || length > 31 || seen.has(name)) return
  if (!/^[a-z0-9_+-]+$/.test(name)) {
    throw new Error(`unexpected emoji name ${JSON.stringify(name)}`)
  }
  seen.add(name)
  rows.push({name, glyph, image})
}
for (const entry of gemoji) {
  for (const name of entry.names) add(name, entry.emoji, '')
}
for (const name of imageOnly) add(name, '', `${imageBase}${name}.png`)
rows.sort((a, b) => byteCompare(a.name, b.name))
if (rows.length > 65535) throw new Error('too many emoji rows for the glyph index')

const byGlyph = rows
  .map((row, index) => ({row, index}))
  .filter(({row}) => row.glyph !== '')
  .sort(
    (a, b) =>
      byteCompare(a.row.glyph, b.row.glyph) ||
      b.row.name.length - a.row.name.length ||
      a.index - b.index
  )
  .map(({index}) => index)

// Every byte of a glyph as \xNN, so no escape runs into the next character.
const cString = (text) =>
  '"' +
  [...Buffer.from(text)]
    .map((byte) =>
      byte >= 0x20 && byte < 0x7f && byte !== 0x22 && byte !== 0x5c
        ? String.fromCharCode(byte)
        : '\\x' + byte.toString(16).toUpperCase().padStart(2, '0')
    )
    .join('') +
  '"'

// Each row's strings go one after another into one text, each ended by a
// NUL: "name\0glyph\0image\0". Rows hold the offset of the name.
const pieces = []
let offset = 0
const rowCells = rows.map((row) => {
  const sizes = [row.name, row.glyph, row.image].map((text) => Buffer.byteLength(text))
  if (sizes.some((size) => size > 255)) throw new Error(`emoji row too long: ${row.name}`)
  pieces.push(
    `    ${cString(row.name)} "\\0" ${cString(row.glyph)} "\\0" ${cString(row.image)} "\\0"`
  )
  const cells = `{${offset}, ${sizes.join(', ')}}`
  offset += sizes[0] + sizes[1] + sizes[2] + 3
  return cells
})

const lines = [
  '// Generated at build time by engine/emoji/generate_table.mjs from gemoji;',
  '// do not edit.',
  '#include "passes/source/emoji_table.h"',
  '',
  'namespace druvo {',
  '',
  'namespace {',
  '',
  'constexpr char kText[] =',
  ...pieces,
  '    ;',
  '',
  'constexpr EmojiRow kRows[] = {',
  ...rowCells.map((cells) => `    ${cells},`),
  '};',
  '',
  'constexpr std::uint16_t kByGlyph[] = {',
  ...Array.from({length: Math.ceil(byGlyph.length / 12)}, (_, i) =>
    '    ' + byGlyph.slice(i * 12, i * 12 + 12).join(', ') + ','
  ),
  '};',
  '',
  '}  // namespace',
  '',
  'std::string_view EmojiRow::name() const { return {kText + at, name_size}; }',
  '',
  'std::string_view EmojiRow::glyph() const { return {kText + at + name_size + 1, glyph_size}; }',
  '',
  'std::string_view EmojiRow::image() const {',
  '    return {kText + at + name_size + 1 + glyph_size + 1, image_size};',
  '}',
  '',
  'std::span<const EmojiRow> emoji_table() { return kRows; }',
  '',
  'std::span<const std::uint16_t> emoji_glyph_index() { return kByGlyph; }',
  '',
  '}  // namespace druvo',
  ''
]

// Written whole and then renamed, so a failed run leaves no half table.
writeFileSync(`${output}.tmp`, lines.join('\n'))
renameSync(`${output}.tmp`, output)
