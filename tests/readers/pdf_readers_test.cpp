// Independent readers over the PDF outputs the writer tests kept: qpdf checks the structure,
// poppler's pdfinfo, pdffonts, pdfimages and pdftotext read the metadata, fonts, logo, texts
// and their places back, and pdftoppm renders the pages marked for the eye into the artefacts.
#include "tests/readers/reader_support.hpp"

using namespace parlevo;
using namespace parlevo::readers;

namespace {

// Checks every kept PDF against <output>.expect.json (written by the writer test).
constexpr std::string_view READ_PDFS = R"PY(
import json, re, subprocess, sys, tempfile, os

def run(*args):
    done = subprocess.run(args, capture_output=True)
    return done.returncode, done.stdout.decode('utf-8', 'replace') + done.stderr.decode('utf-8', 'replace')

def squeeze(text):
    # Spaces and the direction marks readers put around right-to-left lines.
    return re.sub(r'[\s\u200e\u200f\u202a-\u202e\u2066-\u2069]+', '', text)

TOP_MARGIN = 2 / 2.54 * 72  # the page head lies above it

def words_below_head(path):
    status, boxes = run('pdftotext', '-bbox', path, '-')
    return [m.groups() for m in re.finditer(
        r'<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>', boxes)
        if float(m.group(2)) > TOP_MARGIN]

failures = []
for path in sys.argv[1:]:
    name = os.path.basename(path)
    def fail(what):
        failures.append(f'{name}: {what}')
    with open(path + '.expect.json', encoding='utf-8') as f:
        want = json.load(f)

    status, out = run('qpdf', '--check', path)
    if status != 0 or 'WARNING' in out or 'No syntax or stream encoding errors found' not in out:
        fail('qpdf --check: ' + out)

    status, info = run('pdfinfo', path)
    fields = dict(line.split(':', 1) for line in info.splitlines() if ':' in line)
    fields = {k.strip(): v.strip() for k, v in fields.items()}
    if fields.get('Title') != 'Chat Export': fail(f'title {fields.get("Title")!r}')
    if fields.get('Author') != 'TollMarch Parlevo': fail(f'author {fields.get("Author")!r}')
    if 'CreationDate' in fields: fail('has a creation date')
    if fields.get('Page size', '').split(' (')[0] != '595.276 x 841.89 pts': fail(f'page size {fields.get("Page size")}')
    if want['pages'] and fields.get('Pages') != str(want['pages']):
        fail(f'pages {fields.get("Pages")}, want {want["pages"]}')

    status, fonts = run('pdffonts', path)
    for row in fonts.splitlines()[2:]:
        columns = row.split()
        if len(columns) < 7 or columns[-5] != 'yes': fail('font not embedded: ' + row)

    status, images = run('pdfimages', '-list', path)
    logo_sizes = {('64', '64'), ('40', '20')}
    rows = [row.split() for row in images.splitlines()[2:] if len(row.split()) > 10 and row.split()[2] == 'image']
    has_logo = any(tuple(row[3:5]) in logo_sizes for row in rows)
    if has_logo != want['logo']: fail(f'logo {has_logo}, want {want["logo"]}')
    drawn = [row[10] for row in rows if tuple(row[3:5]) not in logo_sizes]  # object numbers, one a use
    if want['images'] >= 0 and len(set(drawn)) != want['images']:
        fail(f'{len(set(drawn))} distinct images, want {want["images"]}')
    if want['image_uses'] >= 0 and len(drawn) != want['image_uses']:
        fail(f'{len(drawn)} image uses, want {want["image_uses"]}')

    order = [] if want['reading_order'] else ['-raw']
    status, text = run('pdftotext', *order, '-enc', 'UTF-8', path, '-')
    flat, at = squeeze(text), 0
    for expected in want['texts']:
        found = flat.find(squeeze(expected), at)
        if found < 0:
            fail(f'text {expected!r} missing or out of order after {flat[max(0, at - 40):at]!r}')
            break
        at = found + len(squeeze(expected))

    if want['colours'] or want['absent_colours']:
        with tempfile.TemporaryDirectory() as tmp:
            plain = os.path.join(tmp, 'plain.pdf')
            run('qpdf', '--qdf', '--object-streams=disable', path, plain)
            content = open(plain, 'rb').read().decode('latin-1')
        for colour in want['colours']:
            if colour not in content: fail(f'colour {colour!r} not used')
        for colour in want['absent_colours']:
            if colour in content: fail(f'colour {colour!r} used')

    if want['right_texts'] or want['left_texts']:
        status, boxes = run('pdftotext', '-bbox', path, '-')
        words = [(m.group(2), float(m.group(1))) for m in
                 re.finditer(r'<word xMin="([0-9.]+)"[^>]*>([^<]*)</word>', boxes)]
        def left_of(word):
            return next((x for w, x in words if w == word), None)
        for word in want['right_texts']:
            x = left_of(word)
            if x is None or x < 100: fail(f'{word!r} starts at {x}, want the right side')
        for word in want['left_texts']:
            x = left_of(word)
            if x is None or x > 50: fail(f'{word!r} starts at {x}, want the left side')

    if want['same_pages_as'] and want['same_pages_as'][0]:
        other = os.path.join(os.path.dirname(path), want['same_pages_as'][0])
        mine, theirs = words_below_head(path), words_below_head(other)
        if not mine or mine != theirs:
            differs = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b), min(len(mine), len(theirs)))
            fail(f'pages differ from {want["same_pages_as"][0]} at word {differs} of {len(mine)}: '
                 f'{mine[differs:differs + 1]} against {theirs[differs:differs + 1]}')

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
)PY";

}  // namespace

TEST(poppler_and_qpdf, read_every_pdf_output_back) { expect_python_reads(".pdf", std::string(READ_PDFS)); }

// Pages to look at: scripts, emoji, the logo and a message pages long.
TEST(pdftoppm, renders_the_marked_outputs_into_the_artefacts) {
  fs::path dir = artefact_dir() / "pdf-pages";
  fs::remove_all(dir);
  fs::create_directories(dir);
  int rendered = 0;
  for (const auto& path : kept_outputs(".pdf")) {
    if (!fs::exists(path.string() + ".render")) continue;
    SCOPED_TRACE(path.string());
    std::string prefix = (dir / path.stem()).string();
    CommandResult result =
        run("pdftoppm -r 100 -png " + readers::quoted(path.string()) + " " + readers::quoted(prefix));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    ++rendered;
  }
  EXPECT_GT(rendered, 0) << "no PDF output is marked for rendering";
  std::size_t pages = 0;
  for (const auto& entry : fs::directory_iterator(dir)) pages += entry.path().extension() == ".png";
  EXPECT_GE(pages, 4u);
}
