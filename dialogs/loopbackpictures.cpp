/*
 * Builds the three tabs that picture one run and passes each new result to them. Show gives the
 * result to the signal plot and the routing grid, refills the channel list from it and ends in
 * ShowSpectrum, which draws the channel the list then has chosen. No result is kept here, so a
 * caller that wants another channel drawn passes the run to ShowSpectrum again.
 */
#include "dialogs/loopbackpictures.h"

#include "dialogs/frequencyplot.h"
#include "dialogs/loopbackplot.h"
#include "dialogs/routinggrid.h"
#include "dialogs/widgets.h"
#include "loopback/engine.h"

#include <QComboBox>
#include <QFormLayout>
#include <QTabWidget>
#include <QVBoxLayout>

LoopbackPictures::LoopbackPictures(QWidget* parent) {
    Plot = new LoopbackPlot(parent);
    Routing = new RoutingGrid(parent);
    Spectrum = new SpectrumPlot(parent);
    ShownChannel = Choice(parent, "ShownChannel", "Input channel shown",
                          "The received channel whose spectrum is shown");
    Pictures = new QTabWidget(parent);
    Pictures->setObjectName(QStringLiteral("Pictures"));
    Pictures->setAccessibleName(QStringLiteral("Pictures"));
    Pictures->setAccessibleDescription(
        QStringLiteral("The shown run's signal, routing grid and spectrum"));

    auto* spectrumPage = new QWidget(parent);
    auto* spectrumLayout = new QVBoxLayout(spectrumPage);
    auto* channelForm = new QFormLayout;
    channelForm->addRow(QStringLiteral("Sho&w input channel:"), ShownChannel);
    spectrumLayout->addLayout(channelForm);
    spectrumLayout->addWidget(Spectrum, 1);
    Pictures->addTab(Plot, QStringLiteral("Si&gnal"));
    Pictures->addTab(Routing, QStringLiteral("Ro&uting"));
    Pictures->addTab(spectrumPage, QStringLiteral("Sp&ectrum"));
}

void LoopbackPictures::Clear() {
    Plot->Clear();
    Routing->Clear();
    Spectrum->Clear();
    ShownChannel->clear();
}

void LoopbackPictures::Show(const loopback::Result& result) {
    Plot->SetResult(result);
    Routing->SetResult(result);
    {
        // Emptying and refilling the list would otherwise emit index changes while it is half
        // built; the spectrum is drawn once, after the refill.
        const QSignalBlocker quiet(ShownChannel);
        const int before = ShownChannel->currentIndex();
        ShownChannel->clear();
        for (std::size_t c = 0; c < result.analysis.channels.size(); ++c) {
            ShownChannel->addItem(QStringLiteral("%1").arg(c + 1));
        }
        // The old index stays if the new run has that channel: index 1 is kept with two channels
        // and falls back to 0 with one.
        ShownChannel->setCurrentIndex(before >= 0 && before < ShownChannel->count() ? before : 0);
    }
    ShowSpectrum(result);
}

void LoopbackPictures::ShowSpectrum(const loopback::Result& result) {
    Spectrum->SetResult(result, ShownChannel->currentIndex());
}
