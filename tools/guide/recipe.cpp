// SPDX-License-Identifier: BSD-3-Clause
// The classic matte clean-up done with OpenCV, as the peer the guide measures the effect
// against: an opening (removes specks), a closing (fills pin holes), an erosion or dilation
// (choke) and a Gaussian blur (feather) of the keyed alpha, each over a range of sizes. Every
// one of the 360 settings is scored against the reference, and the best by SAD and the best by
// gradient error are printed: the recipe at its best, picked with the reference in hand.
//
//   recipe KEYED REF    two lines: "sad SAD GRAD setting" and "grad SAD GRAD setting"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

namespace {

cv::Mat
alphaOf(const std::string& path)
{
    cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED | cv::IMREAD_ANYDEPTH);
    if (image.empty())
        throw std::runtime_error("cannot read " + path);
    const double scale = image.depth() == CV_16U ? 1.0 / 65535 : 1.0 / 255;
    cv::Mat alpha;
    cv::extractChannel(image, alpha, image.channels() == 4 ? 3 : 0);
    alpha.convertTo(alpha, CV_32F, scale);
    return alpha;
}

// The gradient magnitude of matte-error's error measure: derivatives of a Gaussian of sigma
// 1.4, the kernel normalised to unit energy, borders repeated.
cv::Mat
gradient(const cv::Mat& a)
{
    const double sigma = 1.4;
    const int half
        = int(std::ceil(sigma * std::sqrt(-2 * std::log(std::sqrt(2 * CV_PI) * sigma * 1e-2))));
    cv::Mat g(1, 2 * half + 1, CV_64F), dg(1, 2 * half + 1, CV_64F);
    for (int i = -half; i <= half; ++i) {
        g.at<double>(i + half)
            = std::exp(-i * i / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * CV_PI));
        dg.at<double>(i + half) = -i * g.at<double>(i + half) / (sigma * sigma);
    }
    const double norm = 1.0 / (cv::norm(g) * cv::norm(dg));
    cv::Mat a64, gx, gy, m;
    a.convertTo(a64, CV_64F);
    // filter2D correlates; the derivative kernel is flipped so that this is a convolution.
    cv::Mat dgFlipped;
    cv::flip(dg, dgFlipped, 1);
    cv::sepFilter2D(a64, gx, CV_64F, dgFlipped, g.t(), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::sepFilter2D(a64, gy, CV_64F, g, dgFlipped.t(), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::magnitude(gx, gy, m);
    return m * norm;
}

cv::Mat
disc(int radius)
{
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
}

} // namespace

int
main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: recipe KEYED REF\n");
        return 2;
    }
    try {
        const cv::Mat keyed = alphaOf(argv[1]), ref = alphaOf(argv[2]);
        const cv::Mat refGradient = gradient(ref);
        struct Best {
            double sad = 1e300, grad = 1e300;
            std::string setting;
        } bySad, byGrad;
        char setting[128];
        for (int open = 0; open <= 3; ++open)
            for (int close = 0; close <= 2; ++close)
                for (int choke = -2; choke <= 2; ++choke)
                    for (double sigma : { 0.0, 0.5, 1.0, 1.5, 2.0, 3.0 }) {
                        cv::Mat a = keyed.clone();
                        if (open)
                            cv::morphologyEx(a, a, cv::MORPH_OPEN, disc(open));
                        if (close)
                            cv::morphologyEx(a, a, cv::MORPH_CLOSE, disc(close));
                        if (choke > 0)
                            cv::erode(a, a, disc(choke));
                        if (choke < 0)
                            cv::dilate(a, a, disc(-choke));
                        if (sigma > 0)
                            cv::GaussianBlur(
                                a, a, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
                        const double sad = cv::norm(a, ref, cv::NORM_L1) / 1000;
                        const cv::Mat d = gradient(a) - refGradient;
                        const double grad = d.dot(d) / 1000;
                        std::snprintf(setting, sizeof setting,
                            "open %d close %d choke %d blur %.1f", open, close, choke, sigma);
                        if (sad < bySad.sad)
                            bySad = { sad, grad, setting };
                        if (grad < byGrad.grad)
                            byGrad = { sad, grad, setting };
                    }
        std::printf("sad %.3f %.3f %s\ngrad %.3f %.3f %s\n", bySad.sad, bySad.grad,
            bySad.setting.c_str(), byGrad.sad, byGrad.grad, byGrad.setting.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recipe: %s\n", e.what());
        return 1;
    }
}
