#include "platform/sheets/application.h"

#include "platform/sheets/fourier.h"
#include "platform/ui/window_fit.h"

#include <QApplication>
#include <QScreen>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWidget>
#include <QWindow>
#include <QResizeEvent>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include "platform/runtime/strings.h"

namespace sheets {

int Application::FollowAfterMs = 200;

// The window of the application: one tab per chart of the open workbooks.
class ChartWindow : public QWidget {
public:
    ChartWindow() {
        setObjectName("SheetsChartWindow");
        setWindowTitle("Charts");
        resize(wanted);
        auto* l = new QVBoxLayout(this);
        tabs = new QTabWidget(this);
        tabs->setObjectName("ChartTabs");
        l->addWidget(tabs);
        follow = new QTimer(this);
        follow->setSingleShot(true);
    }

    // Resized by the placement beside the controls.
    void PlaceAt(const QSize& size, const QPoint& at) {
        placedSizes.insert(std::make_pair(size.width(), size.height()));
        resize(size);
        move(at);
    }

    QTabWidget* tabs = nullptr;
    std::map<const Chart*, QChartView*> views;
    // The size the operator gave the window (at first its design size).
    QSize wanted{800, 500};
    // Runs once the controls have rested after a move.
    QTimer* follow = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // A size the placement did not set, on the screen, is the operator's
        // (the window system reports the placement's own sizes later).
        if (!isVisible() || !windowHandle() || !windowHandle()->isExposed()) return;
        const QSize now = e->size();
        if (placedSizes.count(std::make_pair(now.width(), now.height()))) return;
        wanted = now;
        placedSizes.clear();
    }

private:
    std::set<std::pair<int, int>> placedSizes;
};

namespace {

void Draw(const Chart& model, QChartView* view) {
    QChart* chart = view->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* a : chart->axes()) {
        chart->removeAxis(a);
        delete a;
    }
    chart->setTitle(QString::fromLatin1(model.Title.c_str()));
    double xlo = 0, xhi = 1;
    bool any = false;
    for (std::size_t i = 0; i < model.SeriesList.size(); ++i) {
        auto* s = new QLineSeries;
        s->setName(QString::fromLatin1(model.SeriesList[i].Name.c_str()));
        if (!model.SeriesList[i].Color.empty()) s->setColor(QColor(QString::fromLatin1(model.SeriesList[i].Color.c_str())));
        QList<QPointF> pts;
        for (const auto& [x, y] : model.Points(i)) {
            pts.append(QPointF(x, y));
            if (!any) xlo = xhi = x;
            xlo = std::min(xlo, x);
            xhi = std::max(xhi, x);
            any = true;
        }
        s->replace(pts);
        chart->addSeries(s);
    }
    if (xlo == xhi) xhi = xlo + 1;
    QAbstractAxis* x;
    if (model.Category.LogScale && xlo > 0) {
        auto* lx = new QLogValueAxis;
        lx->setRange(xlo, xhi);
        x = lx;
    } else {
        auto* vx = new QValueAxis;
        vx->setRange(xlo, xhi);
        x = vx;
    }
    x->setTitleText(QString::fromLatin1(model.Category.Title.c_str()));
    const auto [ylo, yhi] = model.ValueLimits();
    QAbstractAxis* y;
    if (model.Value.LogScale && ylo > 0) {
        auto* ly = new QLogValueAxis;
        ly->setRange(ylo, yhi);
        y = ly;
    } else {
        auto* vy = new QValueAxis;
        vy->setRange(ylo, yhi);
        y = vy;
    }
    y->setTitleText(QString::fromLatin1(model.Value.Title.c_str()));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
}

}  // namespace

Application::Application() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw SheetError("The chart window cannot be shown: no window system");
    window_ = new ChartWindow;
    QObject::connect(window_->tabs, &QTabWidget::currentChanged, window_, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) ScheduleRedraw();
    });
}

Application::~Application() { Quit(); }

void Application::SetVisible(bool visible) {
    visible_ = visible;
    if (!window_) return;
    window_->setVisible(visible);
    if (visible) ScheduleRedraw();
}

void Application::KeepBeside(QWidget* controls) {
    if (!window_) return;
    delete controlsWatch_.data();
    delete chartWatch_.data();
    window_->follow->stop();
    controls_ = controls ? controls->window() : nullptr;
    if (!controls_) return;
    // The controls' place is known once the window manager has placed them,
    // and the chart's frame once it has framed the chart: each time the
    // chart goes beside them again. When the controls move it follows once
    // they have rested (a drag of the controls moves them many times).
    const auto place = [this] {
        if (window_) window_->follow->stop();
        if (controls_) PlaceBeside(*controls_);
    };
    QObject::disconnect(window_->follow, nullptr, nullptr, nullptr);
    QObject::connect(window_->follow, &QTimer::timeout, window_.data(), place);
    const auto moved = [this] {
        if (window_) window_->follow->start(FollowAfterMs);
    };
    controlsWatch_ = ui::WhenPlaced(*controls_, place, moved);
    chartWatch_ = ui::WhenPlaced(*window_, place);
    PlaceBeside(*controls_);
}

void Application::PlaceBeside(const QWidget& controls) {
    if (!window_) return;
    const QWidget& top = *controls.window();
    QScreen* screen = top.screen();
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    const QRect c = ui::PlacedFrame(top);
    // The chart's own frame once it has one; until then the controls' frame
    // is the best guess (the chart is placed again once it is framed).
    QMargins margins;
    if (!ui::KnownFrameMargins(*window_, margins)) ui::KnownFrameMargins(top, margins);
    const QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize least = window_->minimumSize().expandedTo(window_->minimumSizeHint());
    // The operator's size where the room allows, never below the least.
    const QSize wanted = window_->wanted.expandedTo(least);
    const QRect parts[] = {
        QRect(QPoint(c.right() + 1, free.top()), free.bottomRight()),
        QRect(free.topLeft(), QPoint(c.left() - 1, free.bottom())),
        QRect(QPoint(free.left(), c.bottom() + 1), free.bottomRight()),
        QRect(free.topLeft(), QPoint(free.right(), c.top() - 1)),
    };
    // The part that shows the chart largest at no less than its least size;
    // when none has room for that, the roomiest, and the chart then covers
    // some of the controls.
    QRect in = free;
    QSize size = wanted.boundedTo(free.size() - frame).expandedTo(least);
    long long bestArea = -1;
    bool bestFits = false;
    for (const QRect& part : parts) {
        const QRect room = part.intersected(free);
        if (room.isEmpty()) continue;
        const QSize inside = room.size() - frame;
        const bool fits = inside.width() >= least.width() && inside.height() >= least.height();
        const QSize shown = fits ? wanted.boundedTo(inside) : inside.expandedTo(QSize(0, 0));
        const long long area = 1LL * shown.width() * shown.height();
        if (bestFits && !fits) continue;
        if (fits == bestFits && area <= bestArea) continue;
        bestFits = fits;
        bestArea = area;
        in = room;
        size = wanted.boundedTo(inside).expandedTo(least);
    }
    // Level with the controls where the part leaves room for it.
    QRect outer(in.topLeft(), size + frame);
    if (in.height() == free.height()) outer.moveTop(c.top());
    if (in.width() == free.width()) outer.moveLeft(c.left());
    outer = ui::FitInside(ui::FitInside(outer, in), free);
    window_->PlaceAt(size, outer.topLeft());
}

void Application::SetScreenUpdating(bool on) {
    screenUpdating_ = on;
    if (on) ScheduleRedraw();
}

Workbook& Application::AddWorkbook(const std::string& templatePath) {
    if (quit_) throw SheetError("The application has quit");
    books_.push_back(NewFromTemplate(templatePath));
    Workbook& book = *books_.back();
    book.SetObserver([this] { ScheduleRedraw(); });
    Rebuild();
    return book;
}

void Application::CloseWorkbook(Workbook& book) {
    const auto it = std::find_if(books_.begin(), books_.end(), [&](const auto& b) { return b.get() == &book; });
    if (it == books_.end()) return;
    (*it)->SetObserver(nullptr);
    books_.erase(it);
    Rebuild();
}

void Application::Quit() {
    if (quit_) return;
    quit_ = true;
    *alive_ = false;
    alive_ = std::make_shared<bool>(true);
    for (auto& b : books_) b->SetObserver(nullptr);
    books_.clear();
    delete controlsWatch_.data();
    if (window_) {
        window_->follow->stop();
        window_->hide();
        delete window_.data();
    }
}

void Application::Run(const std::string& macro, Worksheet& sheet, const std::string& input, const std::string& output,
                       bool inverse, bool labels) {
    const std::size_t bang = macro.find('!');
    const std::string name = rt::AsciiLower(bang == std::string::npos ? macro : macro.substr(bang + 1));
    if (name != "fourier") throw SheetError("The macro '" + macro + "' cannot be found.");
    Fourier(sheet, input, output, inverse, labels);
}

QWidget* Application::Window() const { return window_.data(); }

QChartView* Application::View(const Chart& chart) const {
    if (!window_) return nullptr;
    const auto it = window_->views.find(&chart);
    return it == window_->views.end() ? nullptr : it->second;
}

void Application::Rebuild() {
    if (!window_) return;
    QTabWidget* tabs = window_->tabs;
    const QSignalBlocker block(tabs);
    while (tabs->count() > 0) {
        QWidget* w = tabs->widget(0);
        tabs->removeTab(0);
        delete w;
    }
    window_->views.clear();
    for (const auto& b : books_)
        for (const auto& c : b->AllCharts()) {
            auto* view = new QChartView(new QChart);
            view->setObjectName(QString::fromLatin1(c->Name().c_str()));
            tabs->addTab(view, QString::fromLatin1(c->Name().c_str()));
            window_->views[c.get()] = view;
        }
    ScheduleRedraw();
}

void Application::ScheduleRedraw() {
    if (!window_ || !screenUpdating_ || redrawPending_) return;
    redrawPending_ = true;
    QTimer::singleShot(0, window_, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        redrawPending_ = false;
        if (screenUpdating_) Redraw();
    });
}

void Application::Redraw() {
    if (!window_) return;
    // The selected chart comes to the front; the chart in front is drawn.
    for (const auto& b : books_)
        if (Chart* active = b->ActiveChart())
            if (QChartView* v = View(*active)) {
                const QSignalBlocker block(window_->tabs);
                window_->tabs->setCurrentWidget(v);
            }
    QWidget* current = window_->tabs->currentWidget();
    for (const auto& [chart, view] : window_->views)
        if (view == current) Draw(*chart, view);
}

}  // namespace sheets
