#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QtTest>

// The application icon: the resource that both programs set as their window icon, and the
// Windows icon file drawn from the same pixels.
class tst_Icon : public QObject
{
    Q_OBJECT

private slots:
    void resourceIsOne64PixelImage();
    void windowsIconHoldsTheSamePixels();
};

// The pixels alone, premultiplied: Qt reads the icon file in that form.
static QByteArray pixels(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return QByteArray(reinterpret_cast<const char *>(argb.constBits()), argb.sizeInBytes());
}

void tst_Icon::resourceIsOne64PixelImage()
{
    const QIcon icon(QStringLiteral(":/icons/lanchat.png"));
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(64, 64)});

    const QImage image(QStringLiteral(":/icons/lanchat.png"));
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);     // rounded corner
    QCOMPARE(qAlpha(image.pixel(32, 32)), 255); // body
}

void tst_Icon::windowsIconHoldsTheSamePixels()
{
    QImageReader reader(QStringLiteral(CHAT_ICON_ICO));
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 1);
    const QImage ico = reader.read();
    QVERIFY2(!ico.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(ico.size(), QSize(64, 64));
    QCOMPARE(pixels(ico), pixels(QImage(QStringLiteral(":/icons/lanchat.png"))));
}

QTEST_MAIN(tst_Icon)
#include "tst_icon.moc"
