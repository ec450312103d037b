// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_GPU_RENDER_H
#define NERIVO_OFX_GPU_RENDER_H
/* Names of the GPU render extension (OpenFX 1.4/1.5): what a host that renders on the CPU only
 * answers them with is "false" for the support strings and 0 / NULL for the per-render ones. */

/* Host and plug-in descriptor: "false", "true" or "needed" */
#define kOfxImageEffectPropOpenGLRenderSupported "OfxImageEffectPropOpenGLRenderSupported"
#define kOfxImageEffectPropOpenCLRenderSupported "OfxImageEffectPropOpenCLRenderSupported"
#define kOfxImageEffectPropCudaRenderSupported "OfxImageEffectPropCudaRenderSupported"
#define kOfxImageEffectPropCudaStreamSupported "OfxImageEffectPropCudaStreamSupported"
#define kOfxImageEffectPropMetalRenderSupported "OfxImageEffectPropMetalRenderSupported"

/* Render and sequence-render arguments */
#define kOfxImageEffectPropOpenGLEnabled "OfxImageEffectPropOpenGLEnabled"
#define kOfxImageEffectPropOpenCLEnabled "OfxImageEffectPropOpenCLEnabled"
#define kOfxImageEffectPropOpenCLCommandQueue "OfxImageEffectPropOpenCLCommandQueue"
#define kOfxImageEffectPropCudaEnabled "OfxImageEffectPropCudaEnabled"
#define kOfxImageEffectPropCudaStream "OfxImageEffectPropCudaStream"
#define kOfxImageEffectPropMetalEnabled "OfxImageEffectPropMetalEnabled"
#define kOfxImageEffectPropMetalCommandQueue "OfxImageEffectPropMetalCommandQueue"

/* Image */
#define kOfxImageEffectPropOpenCLImage "OfxImageEffectPropOpenCLImage"

/* Suites */
#define kOfxOpenGLRenderSuite "OfxImageEffectOpenGLRenderSuite"

#endif
