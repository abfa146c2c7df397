/*
 * Renders the compiled-in SVG pictures to pixmaps sized for the primary screen, registering the
 * resource bundle on first use. StateImageList renders its Count state pictures once, when it is
 * constructed, naming each by its index through PictureName. Afterwards it hands out references to
 * them; an index outside the list gets an empty name or the null pixmap fNone.
 */
#include "Pictures.h"

#include <cmath>

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

static void RegisterResources() {
    // Q_INIT_RESOURCE has to be used outside any namespace, hence this file-scope helper.
    Q_INIT_RESOURCE(resources);
}

namespace torvi {

void InitAppResources() {
    // A function-local static is initialised once, so the registration runs on the first call
    // only, even with several threads.
    static const bool registered = [] {
        RegisterResources();
        return true;
    }();
    (void)registered;
}

QString PicturePath(const QString& name) {
    return QStringLiteral(":/pictures/%1.svg").arg(name);
}

QPixmap RenderPicture(const QString& name, QSize size) {
    InitAppResources();
    if (!QFile::exists(PicturePath(name))) {
        return {};
    }
    QSvgRenderer renderer(PicturePath(name));
    if (!renderer.isValid()) {
        return {};
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    // Example: a size of 24 at ratio 1.5 gives a 36 x 36 pixmap. Setting the ratio afterwards
    // makes it paint as 24 logical pixels, sharp on the screen.
    QPixmap pixmap(static_cast<int>(std::ceil(size.width() * ratio)),
                   static_cast<int>(std::ceil(size.height() * ratio)));
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The painter is ended by the closing brace before the ratio is changed and the pixmap
        // returned.
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
    }
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap RenderPicture(const QString& name, int size) {
    return RenderPicture(name, QSize(size, size));
}

const char* StateImageList::PictureName(int index) {
    static const std::array<const char*, Count> names = {
        "state-00-empty",
        "state-01-controller",
        "state-02-controller-tick",
        "state-03-controller-cross",
        "state-04-controller-new",
        "state-05-controller-busy-1",
        "state-06-controller-busy-2",
        "state-07-controller-busy-3",
        "state-08-equal",
        "state-09-not-equal",
        "state-10-cylinder",
        "state-11-cylinder-tick",
        "state-12-cylinder-cross",
        "state-13-cylinder-busy-1",
        "state-14-cylinder-busy-2",
        "state-15-cylinder-busy-3",
        "state-16-arrow-left",
        "state-17-arrow-right",
        "state-18-controller-grey",
        "state-19-cylinder-grey",
    };
    return index >= 0 && index < Count ? names.at(static_cast<std::size_t>(index)) : "";
}

StateImageList::StateImageList(int size) : fSize(size) {
    for (int i = 0; i < Count; ++i) {
        fPictures.at(static_cast<std::size_t>(i)) = RenderPicture(QString::fromLatin1(PictureName(i)), size);
    }
}

const QPixmap& StateImageList::Picture(int index) const {
    if (index < 0 || index >= Count) {
        return fNone;
    }
    return fPictures.at(static_cast<std::size_t>(index));
}

} // namespace torvi
