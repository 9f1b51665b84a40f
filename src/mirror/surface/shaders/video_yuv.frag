#version 440

// The picture from its three planes: luma in yPlane, chroma in uPlane and vPlane. yuvToRgb
// holds the stream's matrix and range. (NV12 frames have a shader of their own, so neither
// pays for the other's samples.)

layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    mat4 yuvToRgb;
    float qt_Opacity;
};

layout(binding = 1) uniform sampler2D yPlane;
layout(binding = 2) uniform sampler2D uPlane;
layout(binding = 3) uniform sampler2D vPlane;

void main()
{
    vec4 yuv = vec4(texture(yPlane, texCoord).r, texture(uPlane, texCoord).r,
                    texture(vPlane, texCoord).r, 1.0);
    fragColor = vec4(clamp((yuvToRgb * yuv).rgb, 0.0, 1.0), 1.0) * qt_Opacity;
}
