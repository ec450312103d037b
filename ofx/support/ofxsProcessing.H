// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFXS_PROCESSING_H
#define NERIVO_OFXS_PROCESSING_H

// The CPU image processor: a render window split into bands of rows, one band per host thread.

#include "ofxsImageEffect.h"
#include "ofxsMultiThread.h"

#include <algorithm>
#include <cassert>

namespace OFX {

class ImageProcessor : public OFX::MultiThread::Processor {
protected:
    OFX::ImageEffect& _effect;
    OFX::Image* _dstImg;
    OfxRectI _renderWindow;

public:
    ImageProcessor(OFX::ImageEffect& effect)
        : _effect(effect)
        , _dstImg(0)
    {
        _renderWindow.x1 = _renderWindow.y1 = _renderWindow.x2 = _renderWindow.y2 = 0;
    }

    void setDstImg(OFX::Image* v) { _dstImg = v; }
    void setRenderWindow(OfxRectI rect) { _renderWindow = rect; }

    /// Thread i of n gets rows y1 + (i·dy)/n up to y1 + min(((i+1)·dy)/n, dy) of the window,
    /// in unsigned 32-bit arithmetic. The bands are consecutive and cover the window; when
    /// there are more threads than rows some bands are empty, and they are delivered anyway.
    virtual void multiThreadFunction(unsigned int threadId, unsigned int nThreads)
    {
        const unsigned int dy = static_cast<unsigned int>(_renderWindow.y2 - _renderWindow.y1);
        const unsigned int bandY1 = (threadId * dy) / nThreads;
        const unsigned int bandY2 = std::min(((threadId + 1) * dy) / nThreads, dy);
        OfxRectI win = _renderWindow;
        win.y1 = static_cast<int>(static_cast<unsigned int>(_renderWindow.y1) + bandY1);
        win.y2 = static_cast<int>(static_cast<unsigned int>(_renderWindow.y1) + bandY2);
        multiThreadProcessImages(win);
    }

    virtual void preProcess(void) { }
    virtual void multiThreadProcessImages(OfxRectI window) = 0;
    virtual void postProcess(void) { }

    /// Skips the work without a destination image, or for a window of no width but some
    /// height; otherwise preProcess, the threaded pass over every host CPU, postProcess.
    virtual void process(void)
    {
        if (!_dstImg
            || (_renderWindow.x2 - _renderWindow.x1 == 0
                && _renderWindow.y2 - _renderWindow.y1 != 0)) {
            return;
        }
        preProcess();
        multiThread();
        postProcess();
    }
};

} // namespace OFX

#endif
