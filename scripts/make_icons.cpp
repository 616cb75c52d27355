// Draws the program's icon and banner files into orvel/assets/ui/icons.
// A one-off tool: its output is committed, and the build does not run it.
//
//   g++ -std=c++20 -fPIC scripts/make_icons.cpp -o /tmp/make_icons \
//       $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_icons orvel/assets/ui/icons
//
// The small icons are black glyphs on a transparent ground: the program
// tints them to the colour it needs. The application icon and the banner are
// in colour.

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Side length of each small glyph canvas; every glyph and badge coordinate below lies in this
// 128-pixel square.
constexpr int GLYPH = 128;

// ARGB32 filled transparent, so every pixel a glyph does not paint stays see-through, as the
// tinted black glyphs need.
QImage canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

// Black pen with round caps and joins, so line ends and corners of the glyphs come out rounded.
QPen stroke(double width) { return QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Quality -1 leaves the choice to Qt; the first file that cannot be written stops the whole run
// with status 1.
void save(const QImage& image, const QString& path, const char* format, int quality = -1) {
  if (!image.save(path, format, quality)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    std::exit(1);
  }
}

// Encodes the image as PNG in memory; the ICO and ICNS writers embed these bytes as their entries.
QByteArray png_bytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Each glyph gets its own antialiased painter on a fresh transparent canvas; the callback only
// draws.
QImage glyph(const std::function<void(QPainter&)>& draw) {
  QImage image = canvas(GLYPH, GLYPH);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  return image;
}

// A filled disc with a shape cut out of it.
QImage badge(const std::function<void(QPainterPath&)>& cut) {
  return glyph([&](QPainter& p) {
    QPainterPath disc;
    // A disc of diameter 112 centred on (64, 64), leaving an 8-pixel margin on every side.
    disc.addEllipse(QRectF(8, 8, 112, 112));
    QPainterPath hole;
    cut(hole);
    // The hole is subtracted from the disc instead of painted over it, so the cut-out shape shows
    // the transparent ground.
    p.fillPath(disc.subtracted(hole), Qt::black);
  });
}

QImage logo(int size) {
  QImage image = canvas(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawing uses a 256-unit space at every size; logo(16) scales by 0.0625, so the 240-unit square
  // becomes 15 pixels.
  p.scale(size / 256.0, size / 256.0);
  QLinearGradient ground(0, 0, 256, 256);
  ground.setColorAt(0, QColor("#8E2786"));
  ground.setColorAt(1, QColor("#0874A8"));
  QPainterPath square;
  square.addRoundedRect(QRectF(8, 8, 240, 240), 52, 52);
  p.fillPath(square, ground);
  p.setPen(QPen(QColor("#FFFFFF"), 30, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(68, 70), QPointF(128, 190), QPointF(188, 70)}));
  p.setPen(QPen(QColor("#BAB1D1"), 14, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(98, 70), QPointF(158, 70));
  return image;
}

QImage banner(int width, int height) {
  // RGB32 has no alpha, as JPEG output needs; the gradient below covers the whole rectangle, so no
  // fill comes first.
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient ground(0, 0, 0, height);
  ground.setColorAt(0, QColor("#2C2938"));
  ground.setColorAt(1, QColor("#1C1B22"));
  p.fillRect(image.rect(), ground);
  // Soft coloured light and a few thin arcs.
  const std::pair<QPointF, QColor> lights[] = {{QPointF(width * 0.2, height * 0.25), QColor(142, 39, 134, 150)},
                                               {QPointF(width * 0.85, height * 0.7), QColor(8, 116, 168, 150)}};
  for (const auto& [centre, colour] : lights) {
    // Each glow reaches 0.9 of the width, about 616 pixels at 684 wide, and fades to full
    // transparency at its rim.
    QRadialGradient glow(centre, width * 0.9);
    glow.setColorAt(0, colour);
    glow.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(image.rect(), glow);
  }
  for (int i = 0; i < 7; ++i) {
    // Radii grow from 0.35 to 1.43 of the width while alpha falls from 40 to 16; most rings at 684
    // wide reach beyond the image.
    const double r = width * (0.35 + 0.18 * i);
    p.setPen(QPen(QColor(186, 177, 209, 40 - 4 * i), width / 170.0));
    p.drawEllipse(QPointF(width * 0.5, height * 0.42), r, r);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 220));
  QPainterPath v;
  // The V is laid out in units of width/342; at 684 wide s is 2, so its tip lands at (342, 784),
  // the horizontal centre.
  const double s = width / 342.0;
  v.moveTo(126 * s, 300 * s);
  v.lineTo(171 * s, 392 * s);
  v.lineTo(216 * s, 300 * s);
  QPen pen(QColor(255, 255, 255, 220), 16 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.strokePath(v, pen);
  return image;
}

// An ICO file whose entries are PNG images (one per size).
void save_ico(const std::vector<QImage>& images, const QString& path) {
  QByteArray out;
  // ICO fields are little-endian: u16 writes the low byte first, and u32 writes its four bytes
  // from low to high.
  auto u16 = [&out](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
  auto u32 = [&out](quint32 v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xff));
  };
  std::vector<QByteArray> data;
  for (const auto& image : images) data.push_back(png_bytes(image));
  // Header: a reserved zero, type 1 for an icon, then the number of images.
  u16(0);
  u16(1);
  u16(quint16(images.size()));
  // The first image starts after the 6-byte header and one 16-byte directory entry per image; four
  // images put it at 70.
  quint32 offset = 6 + 16 * quint32(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // A size byte of 0 stands for 256, since one byte cannot hold it; logo(256) therefore writes
    // 0.
    out.append(char(images[i].width() >= 256 ? 0 : images[i].width()));
    out.append(char(images[i].height() >= 256 ? 0 : images[i].height()));
    // Colour count and reserved byte, both zero.
    out.append(char(0)).append(char(0));
    // One colour plane and 32 bits per pixel.
    u16(1);
    u16(32);
    u32(quint32(data[i].size()));
    u32(offset);
    // Each offset moves on by one PNG's size, so the entries point at the blobs in the order they
    // are appended below.
    offset += quint32(data[i].size());
  }
  for (const auto& bytes : data) out.append(bytes);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) std::exit(1);
}

// An ICNS file with PNG entries of 128, 256 and 512 pixels.
void save_icns(const QString& path) {
  QByteArray body;
  const std::pair<const char*, int> entries[] = {{"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
  for (const auto& [type, size] : entries) {
    const QByteArray png = png_bytes(logo(size));
    body.append(type, 4);
    // An ICNS entry length is big-endian and counts its own 8-byte header (type and length) as
    // well as the PNG.
    quint32 length = qToBigEndian(quint32(png.size() + 8));
    body.append(reinterpret_cast<const char*>(&length), 4);
    body.append(png);
  }
  QByteArray out("icns", 4);
  // The file length likewise counts the 8-byte "icns" header in front of the body.
  quint32 total = qToBigEndian(quint32(body.size() + 8));
  out.append(reinterpret_cast<const char*>(&total), 4);
  out.append(body);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons <output folder>\n");
    return 2;
  }
  // A trailing slash is added here, so each file name below is simply appended.
  const QString dir = QString::fromLocal8Bit(argv[1]) + "/";

  save(glyph([](QPainter& p) {  // arrow down into a tray
         p.setPen(stroke(12));
         p.drawLine(QPointF(64, 14), QPointF(64, 84));
         p.drawPolyline(QPolygonF({QPointF(36, 58), QPointF(64, 86), QPointF(92, 58)}));
         p.drawPolyline(QPolygonF({QPointF(16, 84), QPointF(16, 112), QPointF(112, 112), QPointF(112, 84)}));
       }),
       dir + "install.png", "PNG");

  save(glyph([](QPainter& p) {  // bin with lid
         p.setPen(stroke(10));
         p.drawLine(QPointF(18, 30), QPointF(110, 30));
         p.drawPolyline(QPolygonF({QPointF(48, 30), QPointF(50, 14), QPointF(78, 14), QPointF(80, 30)}));
         p.drawPolyline(QPolygonF({QPointF(28, 30), QPointF(36, 114), QPointF(92, 114), QPointF(100, 30)}));
         p.drawLine(QPointF(52, 50), QPointF(54, 94));
         p.drawLine(QPointF(76, 50), QPointF(74, 94));
       }),
       dir + "trash.png", "PNG");

  save(glyph([](QPainter& p) {  // two arrows turning round
         p.setPen(stroke(11));
         const QRectF ring(22, 22, 84, 84);
         // Qt angles are in sixteenths of a degree: the two arcs span 30 to 170 and 210 to 350
         // degrees of a radius-42 ring centred on (64, 64).
         p.drawArc(ring, 30 * 16, 140 * 16);
         p.drawArc(ring, 210 * 16, 140 * 16);
         // Draws an arrowhead at a ring angle: `out` is the outward radial direction (y flipped
         // for screen coordinates), `along` the tangent scaled by `turn`, and the two wings lie 16
         // units out and in, both 16 units back along the tangent. At 30 degrees the tip is near
         // (100.4, 43).
         auto head = [&p](double angle_deg, double turn) {
           const double a = angle_deg * M_PI / 180.0;
           const QPointF tip(64 + 42 * std::cos(a), 64 - 42 * std::sin(a));
           const QPointF along(-std::sin(a) * turn, -std::cos(a) * turn);
           const QPointF out(std::cos(a), -std::sin(a));
           p.drawPolyline(QPolygonF({tip + out * 16 - along * 16, tip, tip - out * 16 - along * 16}));
         };
         head(30, -1);
         head(210, -1);
       }),
       dir + "update.png", "PNG");

  save(glyph([](QPainter& p) {  // check mark
         p.setPen(stroke(16));
         p.drawPolyline(QPolygonF({QPointF(20, 68), QPointF(50, 98), QPointF(108, 32)}));
       }),
       dir + "apply.png", "PNG");

  save(glyph([](QPainter& p) {  // cross
         p.setPen(stroke(16));
         p.drawLine(QPointF(28, 28), QPointF(100, 100));
         p.drawLine(QPointF(100, 28), QPointF(28, 100));
       }),
       dir + "cancel.png", "PNG");

  save(glyph([](QPainter& p) {  // magnifier
         p.setPen(stroke(12));
         p.drawEllipse(QPointF(54, 54), 34, 34);
         p.setPen(stroke(16));
         p.drawLine(QPointF(80, 80), QPointF(110, 110));
       }),
       dir + "search.png", "PNG");

  // Badge holes are cut into the disc, so the mark itself is transparent.
  save(badge([](QPainterPath& hole) {  // exclamation mark
         hole.addRoundedRect(QRectF(56, 28, 16, 50), 8, 8);
         hole.addEllipse(QPointF(64, 94), 9, 9);
       }),
       dir + "error.png", "PNG");

  save(badge([](QPainterPath& hole) {  // letter i
         hole.addEllipse(QPointF(64, 36), 9, 9);
         hole.addRoundedRect(QRectF(56, 54, 16, 48), 8, 8);
       }),
       dir + "info.png", "PNG");

  save(logo(256), dir + "vantrel.png", "PNG");
  // Four sizes go into one ICO; the 256-pixel entry is stored with a size byte of 0.
  save_ico({logo(16), logo(32), logo(48), logo(256)}, dir + "vantrel.ico");
  save_icns(dir + "vantrel.icns");
  // The banner is saved as JPEG at quality 88 from its opaque RGB32 image.
  save(banner(684, 1370), dir + "orvel_banner.jpg", "JPEG", 88);
  return 0;
}
