#pragma once
// The main window: a title bar with the logo, the three page buttons, the service, menu
// and sibling-edition buttons and the window buttons; below it the client area
// (MainPanel, hosting one source page at a time) and the bottom bar with the news
// ticker and the version. Its creation sets up the data folder, the log, the machine
// identifier and the settings file for the whole run.
// User-interface thread only.

#include "app/HotInfoTicker.h"

class UpdateRequester;

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>

class QLabel;
class QStackedLayout;
class QTimer;
class QToolButton;

// Branding values the window applies (the start-up fills them from the reseller file
// or with the built-in values).
struct MainFormBranding {
    int agentNo = 10000;
    QString appName = QStringLiteral("岚栖数据恢复专家-苹果专版");
    QString appEnName = QStringLiteral("Vexorin");
    quint32 titleColor = 4208694;  // Windows colour value (red in the low byte)
    QString titleLogoFile;         // title-bar logo; empty: the built-in "logotit2"
    QString titlePictureFile;      // picture style: drawn across the title bar; empty: colour style
    QString iconFile;              // window icon; empty or unloadable: the built-in icon
};

enum class SourcePage { Device = 0, ItunesBackups = 1, Archives = 2 };

class TMainForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTitleHeight = 92;
    static constexpr int kClientWidth = 1004;
    static constexpr int kClientHeight = 575;
    static constexpr int kBottomHeight = 35;
    static inline const QString kVersion = QStringLiteral("1.20.7303.1");

    // Source pages. A page is made by its factory on first use, embedded into MainPanel
    // and kept; without a factory it is an empty placeholder. The page belongs to MainPanel.
    // The device page is made during construction, so its factory comes with the window.
    using PageFactory = std::function<QWidget *(TMainForm *owner)>;
    using PageFactories = std::array<PageFactory, 3>; // indexed by SourcePage

    // (PageFactories() rather than {}: with {} clang 14 leaves the factories' default
    // constructor out of the meta-type code that moc writes, and the link fails.)
    explicit TMainForm(const MainFormBranding &branding = MainFormBranding(), PageFactories pages = PageFactories(),
                       QWidget *parent = nullptr);
    ~TMainForm() override;

    void setPageFactory(SourcePage page, PageFactory factory);
    // The archives page's list rebuild, run before the page is shown again when
    // archivestale is set.
    void setArchivesRefresh(std::function<void(QWidget *page)> refresh);
    QWidget *page(SourcePage page) const;
    SourcePage currentPage() const { return m_current; }

    // The sibling edition: where it is installed and its executable's name, and the
    // installer window that fetches it. Left empty, the first two read the uninstall
    // record (GetRegStr) under the server settings' SiblingKey and the settings' SiblingExe.
    struct SiblingEdition {
        std::function<QString()> installLocation;
        std::function<QString()> executableName;
        std::function<void(TMainForm *owner)> showInstaller;
    };
    void setSiblingEdition(SiblingEdition sibling);

    // The update and policy request, started 10 ms after the window is shown; a reply with
    // ticker items starts the ticker. The window takes ownership.
    void setUpdateRequester(UpdateRequester *requester);

    // Starts the news ticker on HotInfo (the update reply calls this); first tick after 500 ms.
    void StartHotInfo(const QString &hotInfo);
    const HotInfoTicker &hotInfo() const { return m_ticker; }

    // Opens links of the ticker (QDesktopServices by default; tests replace it).
    void setUrlOpener(std::function<void(const QUrl &)> opener);

    // Number of open device pages: the device page adds itself when created and removes
    // itself when closed, then posts close() back to this window.
    int MainRegFormCc = 0;

    int titleHeight() const { return kTitleHeight; }
    QWidget *MainPanel = nullptr;
    QWidget *MainBottomPanel = nullptr;

public slots:
    void phonebtnClick();
    void itunesbtnClick();
    void hisbtnClick();
    void apple_btnClick();

signals:
    // The window has closed for good (after its pages): the run ends on this.
    void formClosed();
    void kfbtnClicked();     // the service pop-up opens from here
    void morebtnClicked();   // the menu pop-up opens from here

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormClose();
    void buildTitleBar();
    void buildClient();
    void applyBranding();
    void placePageButtons(QToolButton *pressed, const QString &tipPicture);
    void showPage(SourcePage page);
    void HotInfoTimerTimer();
    void applyTickerState();

    MainFormBranding m_branding;
    QWidget *m_titleBar = nullptr;
    QLabel *m_logo = nullptr;
    QToolButton *m_phonebtn = nullptr;
    QToolButton *m_itunesbtn = nullptr;
    QToolButton *m_hisbtn = nullptr;
    QLabel *m_tipImg = nullptr;
    QToolButton *m_kfbtn = nullptr;
    QToolButton *m_morebtn = nullptr;
    QToolButton *m_appleBtn = nullptr;
    QToolButton *m_minbtn = nullptr;
    QToolButton *m_closebtn = nullptr;
    QLabel *m_hotInfoLabel = nullptr;
    QLabel *m_version = nullptr;
    QTimer *m_hotInfoTimer = nullptr;
    QStackedLayout *m_pages = nullptr;

    PageFactories m_factories;
    std::array<QPointer<QWidget>, 3> m_pageWidgets;
    std::function<void(QWidget *)> m_archivesRefresh;
    SiblingEdition m_sibling;
    std::function<void(const QUrl &)> m_openUrl;
    QPointer<UpdateRequester> m_updater;
    HotInfoTicker m_ticker;
    SourcePage m_current = SourcePage::Device;
    QPixmap m_titlePicture;
    bool m_shownOnce = false;
    bool m_closed = false;
};

// The skin picture "name" from the program's resources (drawn at twice its size).
QPixmap SkinPicture(const QString &name);
