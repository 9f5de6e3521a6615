using System;
using System.Runtime.InteropServices;

namespace Kavrix
{
    public sealed partial class Device
    {
        // Channel numbers are 8-bit: a scan buffer of this many elements always fits.
        const int MaxChannels = 256;

        /// <summary>Reads the A/D configuration block.</summary>
        public unsafe byte[] GetAdcConfig()
        {
            var block = new byte[64];
            uint size = (uint)block.Length;
            fixed (byte* p = block)
                KavrixException.Check("ADC_GetConfig", Native.ADC_GetConfig(Index, p, &size));
            Array.Resize(ref block, (int)Math.Min(size, (uint)block.Length));
            return block;
        }

        /// <summary>Writes the whole A/D configuration block.</summary>
        public unsafe void SetAdcConfig(byte[] block)
        {
            if (block == null || block.Length == 0)
                throw new ArgumentException("the block needs at least one byte", "block");
            uint size = (uint)block.Length;
            fixed (byte* p = block)
                KavrixException.Check("ADC_SetConfig", Native.ADC_SetConfig(Index, p, &size));
        }

        /// <summary>Sets the channels a scan converts.</summary>
        public void SetScanLimits(uint start, uint end)
        {
            KavrixException.Check("ADC_SetScanLimits", Native.ADC_SetScanLimits(Index, start, end));
        }

        /// <summary>Sets every range group's gain code (0 to 7), all differential or none.</summary>
        public unsafe void SetRanges(byte[] gainCodes, bool differential)
        {
            if (gainCodes == null || gainCodes.Length == 0)
                throw new ArgumentException("one gain code per range group", "gainCodes");
            fixed (byte* p = gainCodes)
                KavrixException.Check("ADC_RangeAll", Native.ADC_RangeAll(Index, p, differential ? 1u : 0u));
        }

        /// <summary>One software-started scan in counts, indexed by channel number, for
        /// channels 0 to count - 1 (the scan writes only its start..end channels).</summary>
        public unsafe ushort[] GetScan(int count)
        {
            return Scan<ushort>(count, "ADC_GetScan", p => Native.ADC_GetScan(Index, (ushort*)p));
        }

        /// <summary>As <see cref="GetScan"/>, in volts.</summary>
        public unsafe double[] GetScanVolts(int count)
        {
            return Scan<double>(count, "ADC_GetScanV", p => Native.ADC_GetScanV(Index, (double*)p));
        }

        // The library writes up to a whole scan's worth of elements by channel number: the
        // buffer holds every channel, the caller gets the first count.
        static T[] Scan<T>(int count, string function, Func<IntPtr, uint> read)
        {
            if (count < 1 || count > MaxChannels)
                throw new ArgumentOutOfRangeException("count", "1 to " + MaxChannels + " channels");
            var values = new T[MaxChannels];
            var pinned = GCHandle.Alloc(values, GCHandleType.Pinned);
            try
            {
                KavrixException.Check(function, read(pinned.AddrOfPinnedObject()));
            }
            finally
            {
                pinned.Free();
            }
            Array.Resize(ref values, count);
            return values;
        }

        /// <summary>One channel of a software-started scan, in volts (NaN outside the scan).</summary>
        public unsafe double GetChannelVolts(uint channel)
        {
            double volts;
            KavrixException.Check("ADC_GetChannelV", Native.ADC_GetChannelV(Index, channel, &volts));
            return volts;
        }

        /// <summary>
        /// Starts a continuous acquisition: handler gets every buffer's samples, in order, on
        /// the library's buffer thread. scansPerSecond null paces it by the configuration
        /// block; otherwise the counters pace it (see <see cref="ContinuousAcquisition.Hz"/>).
        /// End it with <see cref="ContinuousAcquisition.Stop"/> (or Dispose).
        /// </summary>
        public ContinuousAcquisition StartContinuous(uint bufferBytes, uint bufferCount, double? scansPerSecond,
                                                     ContinuousAcquisition.BufferHandler handler)
        {
            return new ContinuousAcquisition(this, bufferBytes, bufferCount, scansPerSecond, handler);
        }
    }
}
