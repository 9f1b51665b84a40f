#version 440

// The picture from its three planes: luma in yPlane, chroma in uPlane and vPlane. yuvToRgb
// holds the stream's matrix and range. (NV12 frames have a shader of their own, so neither
// pays for the other's samples.)

layout(location = 0) in vec2 yCoord;
layout(location = 1) in vec2 cCoord;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    mat4 yuvToRgb;
    float qt_Opacity;
    // x, y: the picture's share of the luma and the chroma textures' widths (their rows may
    // carry the planes' padding); z: the last luma texel's centre, past which linear
    // filtering would blend in the padding.
    vec4 planeExtent;
};

layout(binding = 1) uniform sampler2D yPlane;
layout(binding = 2) uniform sampler2D uPlane;
layout(binding = 3) uniform sampler2D vPlane;

void main()
{
    vec4 yuv = vec4(texture(yPlane, vec2(min(yCoord.x, planeExtent.z), yCoord.y)).r, texture(uPlane, cCoord).r,
                    texture(vPlane, cCoord).r, 1.0);
    fragColor = vec4(clamp((yuvToRgb * yuv).rgb, 0.0, 1.0), 1.0) * qt_Opacity;
}
