using System;

namespace Kavrix
{
    public sealed partial class Device
    {
        /// <summary>Sets one D/A output to a count.</summary>
        public void DacWrite(ushort channel, ushort counts)
        {
            KavrixException.Check("DACDirect", Native.DACDirect(Index, channel, counts));
        }

        /// <summary>Sets several outputs in one request: pairs of (output, count).</summary>
        public unsafe void DacWrite(ushort[] channels, ushort[] counts)
        {
            if (channels == null)
                throw new ArgumentNullException("channels");
            if (counts == null)
                throw new ArgumentNullException("counts");
            if (channels.Length != counts.Length)
                throw new ArgumentException("one count per channel", "counts");
            if (channels.Length == 0)
                return;
            var pairs = new ushort[channels.Length * 2];
            for (int i = 0; i < channels.Length; i++)
            {
                pairs[2 * i] = channels[i];
                pairs[2 * i + 1] = counts[i];
            }
            fixed (ushort* p = pairs)
                KavrixException.Check("DACMultiDirect", Native.DACMultiDirect(Index, p, (uint)channels.Length));
        }

        /// <summary>Sets the board's output range code.</summary>
        public void DacSetBoardRange(uint rangeCode)
        {
            KavrixException.Check("DACSetBoardRange", Native.DACSetBoardRange(Index, rangeCode));
        }
    }
}
