// The compiled-in pictures: every one the program uses renders, the state pictures are told apart at both
// sizes, and a contact sheet of them all is written to the build folder for a person to look at.

#include "AppTest.h"
#include "Pictures.h"

#include <QPainter>

using namespace torvi;

namespace {

// A function-local static built on first use; it is shared by the render test and the contact
// sheet.
const QStringList& OtherPictures() {
    static const QStringList names{"led-gray",
                                   "led-green",
                                   "led-red",
                                   "progress-cylinder",
                                   "progress-blue-bottom",
                                   "progress-blue-middle",
                                   "progress-blue-top",
                                   "progress-white-bottom",
                                   "progress-white-middle",
                                   "progress-white-top",
                                   "button-backup",
                                   "button-backup-disabled",
                                   "button-verify",
                                   "button-verify-disabled",
                                   "button-restore",
                                   "button-restore-disabled",
                                   "art-code",
                                   "art-data",
                                   "art-ee",
                                   "art-restore",
                                   "art-replace",
                                   "art-about",
                                   "banner"};
    return names;
}

// Only alpha above 32 of 255 counts, so faint edge pixels do not make a picture pass as drawn.
int OpaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 32 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT

private slots:
    void StatePicturesAtBothSizes_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("large") << 64;
        QTest::newRow("small") << 24;
    }

    // Checks each state picture at the given size: picture 0 must be fully transparent, and every
    // other one must have more opaque pixels than a twentieth of its area (more than 204 at 64,
    // more than 28 at 24). Each is compared with every earlier one to prove all are distinct.
    void StatePicturesAtBothSizes() {
        QFETCH(int, size);
        const StateImageList images(size);
        QCOMPARE(images.Size(), size);
        QVector<QImage> rendered;
        for (int i = 0; i < StateImageList::Count; ++i) {
            const QPixmap& picture = images.Picture(i);
            QVERIFY2(!picture.isNull(), StateImageList::PictureName(i));
            QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(size, size));
            const QImage image = picture.toImage();
            if (i == 0) {
                QCOMPARE(OpaquePixels(image), 0);
            } else {
                QVERIFY2(OpaquePixels(image) > size * size / 20, StateImageList::PictureName(i));
            }
            for (int j = 0; j < rendered.size(); ++j) {
                QVERIFY2(rendered[j] != image,
                         qPrintable(QString("pictures %1 and %2 look the same").arg(j).arg(i)));
            }
            rendered << image;
        }
        // Indexes outside 0 to Count-1 give a null pixmap instead of failing.
        QVERIFY(images.Picture(-1).isNull());
        QVERIFY(images.Picture(StateImageList::Count).isNull());
    }

    void EveryOtherPictureRenders() {
        for (const QString& name : OtherPictures()) {
            // Each name is drawn at 40 by 40 and must give at least one opaque pixel. An unknown
            // name gives a null pixmap.
            const QPixmap picture = RenderPicture(name, QSize(40, 40));
            QVERIFY2(!picture.isNull(), qPrintable(name));
            QVERIFY2(OpaquePixels(picture.toImage()) > 0, qPrintable(name));
        }
        QVERIFY(RenderPicture("no-such-picture", 16).isNull());
    }

    void ContactSheet() {
        // All pictures on one sheet: the state pictures at 64 and 24 px, the rest at 64 px.
        const int cell = 72;
        const int columns = 10;
        // Ceiling division per size: each of the two sizes reserves whole rows of 10 slots. The 23
        // other pictures need (23 + 9) / 10 = 3 rows.
        const int stateRows = 2 * ((StateImageList::Count + columns - 1) / columns);
        const int otherRows = (static_cast<int>(OtherPictures().size()) + columns - 1) / columns;
        QImage sheet(columns * cell, (stateRows + otherRows) * cell, QImage::Format_ARGB32);
        sheet.fill(QColor(236, 239, 242));
        QPainter painter(&sheet);
        int slot = 0;
        // Centres each picture in its 72 px cell. A 24 px picture in slot 13 lands at x = 3 × 72 +
        // 24 = 240 and y = 1 × 72 + 24 = 96. Slots run on without a gap between the two state
        // sizes.
        const auto place = [&](const QPixmap& picture) {
            const QSize size = picture.deviceIndependentSize().toSize();
            const int x = (slot % columns) * cell + (cell - size.width()) / 2;
            const int y = (slot / columns) * cell + (cell - size.height()) / 2;
            painter.drawPixmap(x, y, picture);
            ++slot;
        };
        for (const int size : {64, 24}) {
            const StateImageList images(size);
            for (int i = 0; i < StateImageList::Count; ++i) {
                place(images.Picture(i));
            }
        }
        for (const QString& name : OtherPictures()) {
            // The art pictures and the banner are drawn at 64 by 48; all others are drawn at 64 by
            // 64.
            place(RenderPicture(name,
                                name.startsWith("art-") || name == "banner" ? QSize(64, 48) : QSize(64, 64)));
        }
        // Ends the painting before the image is saved.
        painter.end();
        const QString path = QStringLiteral(TORVI_TEST_OUTPUT_DIR "/pictures.png");
        QVERIFY2(sheet.save(path), qPrintable(path));
    }
};

TORVI_APP_TEST_MAIN(TestPictures)
#include "test_Pictures.moc"
